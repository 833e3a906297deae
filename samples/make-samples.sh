#!/usr/bin/env bash
# Rebuilds the shipped sample files with wfmtool synth. The same tool gives
# the same bytes on every run.
# usage: bash samples/make-samples.sh [WFMTOOL]   (default: builds build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-}
if [ -z "$tool" ]; then
  source scripts/lib.sh
  build_tree build/release -DCMAKE_BUILD_TYPE=Release -DOSTREL_WFM_BUILD_TESTS=OFF
  tool=build/release/bin/wfmtool
fi
synth() { "$tool" synth --samples 1000 --sample-rate 1e6 "$@"; }

rm -f samples/*.wfm
synth -o samples/belvo-plain.wfm --family Belvo --channels 2 --wave sine --frequency 2000 --amplitude 1 --scale 0.5
synth -o samples/belvo-split.wfm --family Belvo --channels 1 --split --wave sine --frequency 3000 --amplitude 0.8 --scale 0.5
synth -o samples/corvel.wfm --family Corvel --channels 4 --wave square --frequency 2000 --amplitude 2 --scale 1
synth -o samples/ulmar.wfm --family Ulmar --channels 2 --wave ramp --frequency 4000 --amplitude 0.5 --scale 0.2
synth -o samples/tavik-1ch.wfm --family Tavik --channels 1 --wave sine --frequency 5000 --amplitude 1 --scale 0.5
synth -o samples/tavik-2ch.wfm --family Tavik --channels 2 --wave square --frequency 3000 --amplitude 1 --scale 0.5
synth -o samples/tavik-3ch.wfm --family Tavik --channels 3 --wave ramp --frequency 2000 --amplitude 1 --scale 0.5
synth -o samples/tavik-4ch.wfm --family Tavik --channels 4 --wave noise --amplitude 0.5 --scale 0.5 --seed 7
ls -l samples/*.wfm
