#!/usr/bin/env bash
# Every wfmtool command over every saved fuzz input, one folder at a time.
# None may crash, and each must name every file that no loader accepts with
# the rule it breaks. Then synth under arguments that make no sense.
# usage: tool_over_corpus.sh WFMTOOL FOLDER...
set -uo pipefail
tool=$1; shift
out=$(mktemp -d); trap 'rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs one command; fails on a crash or a usage error (status 0, 1, or 4 for
# a file that ends early).
run() {
  local name=$1; shift
  "$tool" -q "$@" >"$out/stdout" 2>"$out/stderr"
  local status=$?
  if [ $status -gt 1 ] && [ $status -ne 4 ]; then
    fail "$name ended with status $status"; tail -5 "$out/stderr"
  fi
}

# Each rejected file must appear in FILE as "PATH: <reason>"; with RULE, a
# reason of the check library's (one of its words "expected", "ends", ...).
named_with_reason() {
  local name=$1 file=$2 pattern=$3
  while IFS= read -r path; do
    grep -F -- "$path: " "$file" | grep -Eq -- "^(wfmtool: )?$(printf '%s' "$path" | sed 's/[]\/$*.^[]/\\&/g'): $pattern" ||
      fail "$name does not report $path with a reason"
  done <"$out/rejected"
}

inputs=0
for folder in "$@"; do
  [ -d "$folder" ] || continue
  inputs=$((inputs + $(find "$folder" -type f | wc -l)))
  run "check $folder" check "$folder"
  cp "$out/stdout" "$out/check"
  find "$folder" -type f | while IFS= read -r path; do
    grep -Eq -- "^$(printf '%s' "$path" | sed 's/[]\/$*.^[]/\\&/g'): (ok, |ends early, |rejected: .+)" "$out/check" ||
      echo "FAIL: check gives no verdict for $path"
  done | tee "$out/missing"
  [ -s "$out/missing" ] && failures=$((failures + 1))
  sed -n 's/^\(.*\): rejected: .*/\1/p' "$out/check" >"$out/rejected"

  run "info $folder" info "$folder"
  named_with_reason "info" "$out/stderr" 'rejected: .+'
  for command in "export -o $out/csv" "export --format npy -o $out/npy" "export --raw --format raw -o $out/raw" "plot -o $out/svg"; do
    rm -rf "$out/csv" "$out/npy" "$out/raw" "$out/svg"
    # shellcheck disable=SC2086
    run "$command $folder" $command "$folder"
    named_with_reason "${command%% -o*}" "$out/stderr" 'rejected: .+'
  done
done
# synth, which drives the writer, under arguments that make no sense: a usage
# error or a file, never a crash; a NaN wave is a flat line at the reference level.
for args in "--family Nope" "--channels 5" "--family Belvo --channels 3" "--samples 0" "--family Corvel --split" \
            "--amplitude nan" "--frequency nan" "--scale nan" "--sample-rate nan" "--amplitude inf" \
            "--scale 1e-45" "--family Tavik --sample-rate 1e300" "--family Tavik --channels 3 --samples 1"; do
  rm -f "$out/synth.wfm"
  # shellcheck disable=SC2086
  "$tool" synth -o "$out/synth.wfm" $args >/dev/null 2>"$out/stderr"
  status=$?
  [ $status -le 2 ] || fail "synth $args ended with status $status"
  [ $status -eq 0 ] || [ -s "$out/stderr" ] || fail "synth $args failed without a word"
done
"$tool" synth -o "$out/flat.wfm" --amplitude nan --samples 16 &&
  "$tool" -q export --raw -o "$out/flat.csv" "$out/flat.wfm" &&
  [ "$(tail -n +2 "$out/flat.csv" | cut -d, -f2 | sort -u)" = 127 ] || fail "synth --amplitude nan is not flat at 127"

echo "wfmtool over $inputs inputs: $failures failures"
[ "$inputs" -gt 0 ] && [ $failures -eq 0 ]
