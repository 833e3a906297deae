#!/usr/bin/env bash
# Installs the Debian packages of .ci/packages the machine lacks, builds the
# loaders and wfmtool (Release), then runs every subcommand on the shipped
# samples. The outputs go to build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
install_missing_packages
build_preset release
tool=build/release/bin/wfmtool
out=build/demo
rm -rf "$out"
mkdir -p "$out"

step() { printf '\n$ %s\n' "$*"; "$@"; }

step "$tool" synth -o "$out/made.wfm" --family Tavik --channels 2 --wave square --frequency 2000 --samples 2000
step "$tool" info samples/belvo-split.wfm samples/tavik-2ch.wfm "$out/made.wfm"
"$tool" info --json samples/*.wfm > "$out/info.json"
echo "(info --json of every sample: $out/info.json)"
step "$tool" check samples/*.wfm "$out/made.wfm"
# A broken copy, to show check naming the rule it breaks.
cp samples/corvel.wfm "$out/broken.wfm"
printf '\x17' | dd of="$out/broken.wfm" bs=1 seek=46 conv=notrunc status=none
step "$tool" check "$out/broken.wfm" || true
step "$tool" export samples/corvel.wfm -c 1,2 --count 5 -o "$out/corvel.csv"
head -n 6 "$out/corvel.csv"
step "$tool" export samples/belvo-split.wfm --format npy -o "$out/belvo-split"
step "$tool" export samples/tavik-4ch.wfm -o "$out/tavik-4ch.h5"
step "$tool" measure samples/corvel.wfm -c 1
step "$tool" spectrum samples/corvel.wfm -c 1 --peaks 3
step "$tool" synth -o "$out/uart.wfm" --family Corvel --wave uart --data Hi --baud 115200 --sample-rate 1e7 --samples 5000 --low 0 --high 3.3 --scale 1
step "$tool" decode "$out/uart.wfm" -P uart:rx=CH1:baudrate=115200 --csv
step "$tool" plot samples/corvel.wfm -o "$out/corvel.svg"
step "$tool" view samples/tavik-4ch.wfm --html "$out/tavik-4ch.html"
echo "(wfmtool view FILE... serves the same page from a local server; the page above: $out/tavik-4ch.html)"
echo
echo "The plot of samples/corvel.wfm: $(pwd)/$out/corvel.svg"
