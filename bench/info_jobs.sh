#!/usr/bin/env bash
# How info and check scale with -j: the same 10 000 small files, described
# with -j 1 and with -j N, each run the median of several, in alternating
# order, and the ratio of the two. A figure, not a test: the machine is shared.
#
# With BASELINE (another build of wfmtool, an earlier commit's), the same
# rounds also time it, in turn with this one, and give this one's speed-up.
#
# usage: bench/info_jobs.sh [WFMTOOL] [JOBS] [FILES] [ROUNDS] [BASELINE]
#   defaults: build/release/bin/wfmtool (else build/dev/bin/wfmtool), 15, 10000, 5, none
set -euo pipefail
export LC_ALL=C  # a decimal point in the shell's clock and in awk
cd "$(dirname "$0")/.."
tool=${1:-}
if [ -z "$tool" ]; then
  for candidate in build/release/bin/wfmtool build/dev/bin/wfmtool; do
    [ -x "$candidate" ] && tool=$candidate && break
  done
fi
[ -x "${tool:-}" ] || { echo "usage: bench/info_jobs.sh WFMTOOL [JOBS] [FILES] [ROUNDS]" >&2; exit 2; }
jobs=${2:-15}
count=${3:-10000}
rounds=${4:-5}
baseline=${5:-}
if [ -n "$baseline" ] && [ ! -x "$baseline" ]; then echo "bench/info_jobs.sh: no program $baseline" >&2; exit 2; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One small capture of each family, copied until there are count files.
for family in Belvo Corvel Ulmar Tavik; do
  "$tool" synth --family "$family" --samples 1000 -o "$work/$family.wfm" >/dev/null
done
mkdir "$work/files"
/usr/bin/python3 - "$work" "$count" <<'PY'
import shutil, sys
work, count = sys.argv[1], int(sys.argv[2])
families = ["Belvo", "Corvel", "Ulmar", "Tavik"]
for n in range(count):
    shutil.copyfile(f"{work}/{families[n % 4]}.wfm", f"{work}/files/{n:05d}.wfm")
PY

# Seconds one run takes, its output thrown away (the page cache is warm after the first).
# The clock is the shell's own (bash 5), read with no process started: a date
# started for the end time would add its own start-up to every run.
seconds() {
  local start end program=${3:-$tool}
  start=$EPOCHREALTIME
  "$program" -q -j "$1" "$2" "$work/files" >/dev/null
  end=$EPOCHREALTIME
  awk -v start="$start" -v end="$end" 'BEGIN { printf "%.6f\n", end - start }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for command in info check; do
  seconds 1 "$command" >/dev/null  # warm the cache and the libraries
  : >"$work/one"; : >"$work/many"; : >"$work/base-one"; : >"$work/base-many"
  for _ in $(seq "$rounds"); do
    seconds 1 "$command" >>"$work/one"
    seconds "$jobs" "$command" >>"$work/many"
    if [ -n "$baseline" ]; then
      seconds 1 "$command" "$baseline" >>"$work/base-one"
      seconds "$jobs" "$command" "$baseline" >>"$work/base-many"
    fi
  done
  one=$(median <"$work/one")
  many=$(median <"$work/many")
  awk -v c="$command" -v n="$count" -v j="$jobs" -v one="$one" -v many="$many" \
    'BEGIN { printf "%-5s %d files: -j 1 %.3f s, -j %d %.3f s, %.2fx\n", c, n, one, j, many, one / many }'
  if [ -n "$baseline" ]; then
    base_one=$(median <"$work/base-one")
    base_many=$(median <"$work/base-many")
    awk -v c="$command" -v j="$jobs" -v one="$one" -v many="$many" -v bone="$base_one" -v bmany="$base_many" \
      'BEGIN { printf "%-5s baseline: -j 1 %.3f s, -j %d %.3f s, %.2fx; this -j 1 %.2fx faster, -j %d %.2fx\n", c, bone, j, bmany, bone / bmany, bone / one, j, bmany / many }'
  fi
done
