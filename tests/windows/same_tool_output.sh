#!/usr/bin/env bash
# wfmtool.exe under Wine against the Linux wfmtool on the same files: info
# (text and --json), check, measure and spectrum (its table) print the same
# bytes, and export writes the same CSV, NPY and raw files. Then the Windows
# rules: the library-backed formats, view and decode are usage errors (status
# 2) that say so; a loader folder that cannot be read is said so; names
# Windows forbids are refused; every failed export leaves the folder as it was.
# usage: same_tool_output.sh LINUX_WFMTOOL WINDOWS_WFMTOOL_EXE FILE...
set -euo pipefail
linux=$(realpath "$1") windows=$(realpath "$2"); shift 2
wine=${OSTREL_WFM_WINE:-/usr/lib/wine/wine64}
work=$(mktemp -d /tmp/ostrel-wfm-same-tool.XXXXXX)
trap 'rm -rf "$work"' EXIT
files=()
for file in "$@"; do files+=("$(realpath "$file")"); done
failed=0
fail() { echo "same_tool_output: $*" >&2; failed=1; }

# spectrum's table only: its JSON's shortest doubles differ in the last digits,
# as the two systems' sin, cos and log10 do.
for command in "info" "info --json" "check" "measure" "measure --json" "spectrum"; do
  # shellcheck disable=SC2086  # the command's words
  for file in "${files[@]}"; do
    status_linux=0 status_windows=0
    "$linux" $command "$file" >"$work/linux" 2>&1 || status_linux=$?
    "$wine" "$windows" $command "$file" >"$work/windows" 2>&1 || status_windows=$?
    [ "$status_linux" = "$status_windows" ] || fail "$command $file: status $status_linux on Linux, $status_windows on Windows"
    cmp -s "$work/linux" "$work/windows" || { fail "$command $file: the outputs differ"; diff "$work/linux" "$work/windows" | head -5 >&2; }
  done
done

mkdir "$work/l" "$work/w"
for file in "${files[@]}"; do
  name=$(basename "$file" .wfm)
  for extension in csv npy bin; do
    (cd "$work/l" && "$linux" export -q "$file" -o "$name.$extension")
    (cd "$work/w" && "$wine" "$windows" export -q "$file" -o "$name.$extension") || fail "export $name.$extension failed on Windows"
  done
done
# A plot of each family, and a synthesised file of each kind of storage.
(cd "$work/l" && "$linux" plot "${files[@]}" -o plot.png)
(cd "$work/w" && "$wine" "$windows" plot "${files[@]}" -o plot.png) || fail "plot failed on Windows"
for synth in "--family Belvo --channels 2 --split --wave square" "--family Tavik --channels 3 --wave noise"; do
  name=$(echo "$synth" | tr -d ' -').wfm
  # shellcheck disable=SC2086  # the options' words
  (cd "$work/l" && "$linux" synth -o "$name" $synth >/dev/null)
  # shellcheck disable=SC2086
  (cd "$work/w" && "$wine" "$windows" synth -o "$name" $synth >/dev/null) || fail "synth $synth failed on Windows"
done
# The descriptions name their source by its absolute path, which Windows
# spells Z:\work\... for /work/...: that and only that may differ.
/usr/bin/python3 - "$work/l" "$work/w" <<'EOF_PY' || fail "a description's sourceFile is not the Windows form of the Linux one"
import json, pathlib, sys
for linux in pathlib.Path(sys.argv[1]).glob("*.json"):
    windows = pathlib.Path(sys.argv[2]) / linux.name
    l, w = json.loads(linux.read_text()), json.loads(windows.read_text())
    if w.get("sourceFile") != "Z:" + l["sourceFile"].replace("/", "\\"):
        sys.exit(f"{linux.name}: {w.get('sourceFile')!r} for {l['sourceFile']!r}")
    windows.write_text(windows.read_text().replace(json.dumps(w["sourceFile"]), json.dumps(l["sourceFile"])))
EOF_PY
diff -r "$work/l" "$work/w" >&2 || fail "the exported, plotted or synthesised files differ"
echo "same_tool_output: info, check, measure, spectrum, export to csv, npy and raw, plot and synth alike on ${#files[@]} files"

# Names beyond ASCII, in and out (the tool runs in the UTF-8 code page).
names=$work/names
mkdir "$names"
cp "${files[0]}" "$names/Messung ä Ω 波形.wfm"
(cd "$names" && "$wine" "$windows" export -q "Messung ä Ω 波形.wfm" -o "Ausgabe ü 📈.csv") || fail "export of a non-ASCII name failed"
(cd "$names" && "$linux" export -q "Messung ä Ω 波形.wfm" -o linux.csv)
cmp -s "$names/Ausgabe ü 📈.csv" "$names/linux.csv" || fail "the non-ASCII export differs or is missing: $(ls "$names")"
"$wine" "$windows" info --json "$names/Messung ä Ω 波形.wfm" | grep -qF '"path": "'"$names/Messung ä Ω 波形.wfm"'"' ||
  fail "info --json does not give the non-ASCII path back as it was given"

# expect_refusal STATUS WORDS ARGS...: wfmtool.exe ends with STATUS, says WORDS,
# and the folder it ran in is as it was.
out=$work/out
mkdir "$out"
expect_refusal() {
  local status=$1 words=$2 got=0
  shift 2
  local before
  before=$(ls -A "$out")
  (cd "$out" && "$wine" "$windows" "$@") >"$work/said" 2>&1 || got=$?
  [ "$got" = "$status" ] || fail "$*: status $got, expected $status"
  grep -qF -- "$words" "$work/said" || { fail "$*: does not say \"$words\":"; cat "$work/said" >&2; }
  [ "$(ls -A "$out")" = "$before" ] || fail "$*: left $(ls -A "$out" | tr '\n' ' ')"
}
sample=${files[0]}
for extension in h5 mat wav npz sr; do
  expect_refusal 2 "not in the Windows build" export "$sample" -o "x.$extension"
done
expect_refusal 2 "not in the Windows build" export "$sample" --format hdf5 -o x
expect_refusal 2 "not in the Windows build" view "$sample"
expect_refusal 2 "not in the Windows build" decode "$sample" --decoder uart
# A loader folder that is missing, or a file, is said so with Windows' words.
: >"$work/not-a-folder"
OSTREL_WFM_LOADER_DIR="Z:$work/missing" expect_refusal 1 "cannot be read: File not found" info "$sample"
OSTREL_WFM_LOADER_DIR="Z:$work/not-a-folder" expect_refusal 1 "cannot be read: not a folder" info "$sample"
for name in con.csv NUL.npy "com1.bin" "lpt9.csv" "a?.csv" "a*b.csv" 'a"b.csv' "a|b.csv" "a<b.csv" "trailing.csv." "trailing.csv "; do
  expect_refusal 1 "Windows" export -q "$sample" -o "$name"
done
# Failed exports, nothing left: a folder as the target, a target in a missing
# folder, the input itself as the output (through the other separator).
mkdir "$out/folder.csv"
expect_refusal 1 "folder.csv" export -q "$sample" -o folder.csv
expect_refusal 1 "missing" export -q "$sample" -o 'missing\x.csv'
cp "$sample" "$out/input.wfm"
cp "$sample" "$out/input.csv"
expect_refusal 1 "input" export -q input.csv -o '.\input.csv'
cmp -s "$sample" "$out/input.csv" || fail "a refused export changed its input"
# Both separators and a drive letter reach the same output.
mkdir "$out/sub"
(cd "$out" && "$wine" "$windows" export -q input.wfm -o 'sub\..\back.csv' && "$wine" "$windows" export -q input.wfm -o "Z:$out/sub/fwd.csv") ||
  fail "exports through \\ and a drive letter failed"
cmp -s "$out/back.csv" "$out/sub/fwd.csv" || fail "the exports through \\ and through Z: differ"
[ "$failed" = 0 ] && echo "same_tool_output: the Windows rules hold"
exit $failed
