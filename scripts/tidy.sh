#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the tracked C++ files that a built tree
# compiles, from that tree's compile_commands.json; status 1 on any finding.
# usage: scripts/tidy.sh [BUILD-DIR]   (default build/ci, as scripts/stages/12-tidy.sh builds it)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
[ -f "$build/compile_commands.json" ] || { echo "scripts/tidy.sh: no $build/compile_commands.json; build the tree first" >&2; exit 1; }
command -v run-clang-tidy >/dev/null || { echo "scripts/tidy.sh: run-clang-tidy is missing (Debian: clang-tidy)" >&2; exit 1; }
# The tree's own sources, not those the build generates.
files=$(git ls-files -- '*.cpp' '*.cc' '*.c' | sed "s|^|$PWD/|" | grep -Fxf - <(/usr/bin/python3 -c '
import json, sys
for entry in json.load(open(sys.argv[1])):
    print(entry["file"])' "$build/compile_commands.json") | sort -u)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# run-clang-tidy takes regular expressions: each file exactly.
status=0
# -Wno-error: the build's -Werror would make the compilers' warnings errors that
# .clang-tidy cannot leave to the compilers.
run-clang-tidy -p "$build" -j "${OSTREL_WFM_JOBS:-$(nproc)}" -quiet -extra-arg=-Wno-error \
  $(echo "$files" | sed 's/[][\.*^$+?(){}|]/\\&/g; s/^/^/; s/$/$/') >"$log" 2>&1 || status=$?
# Findings only: the per-file command lines and "N warnings generated" are noise.
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -vE '^(clang-tidy(-[0-9]+)? |[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed [0-9]+ warnings|Use -header-filter|Use -system-headers)' || true
if [ "$status" -ne 0 ]; then
  echo "scripts/tidy.sh: clang-tidy found the above in $(echo "$files" | wc -l) files" >&2
  exit 1
fi
