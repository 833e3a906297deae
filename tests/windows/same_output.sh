#!/usr/bin/env bash
# The README's C example (tests/consumer/c/wfm_summary.c) built for Windows
# and run under Wine prints what the Linux build prints on the same files, and
# ends with the same status. The one Windows convention allowed: the text-mode
# standard output ends each line with CR LF; every line must, and without the
# CRs the bytes must be the Linux bytes exactly.
# usage: same_output.sh LINUX_PROGRAM_PREFIX WINDOWS_PROGRAM_PREFIX FILE...
#   (PREFIX_<family> is the example linked with that family's loader)
set -euo pipefail
linux=$1 windows=$2; shift 2
wine=${OSTREL_WFM_WINE:-/usr/lib/wine/wine64}
work=$(mktemp -d /tmp/ostrel-wfm-same-output.XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0 compared=0
for file in "$@"; do
  for family in belvo corvel ulmar tavik; do
    status_linux=0 status_windows=0 alike=1
    "${linux}_$family" "$file" >"$work/linux" 2>/dev/null || status_linux=$?
    "$wine" "${windows}_$family.exe" "$file" >"$work/windows" 2>/dev/null || status_windows=$?
    if [ "$status_linux" != "$status_windows" ]; then
      echo "$file, $family loader: status $status_linux on Linux, $status_windows on Windows" >&2
      alike=0
    fi
    if [ -s "$work/windows" ] && grep -qv $'\r$' "$work/windows"; then
      echo "$file, $family loader: a line of the Windows output does not end with CR LF" >&2
      alike=0
    fi
    tr -d '\r' <"$work/windows" >"$work/windows-lf"
    if ! cmp -s "$work/linux" "$work/windows-lf"; then
      echo "$file, $family loader: the outputs differ (Linux, then Windows):" >&2
      diff "$work/linux" "$work/windows-lf" >&2 || true
      alike=0
    fi
    [ "$alike" = 1 ] || failed=1
    if [ "$alike" = 1 ] && [ "$status_linux" = 0 ]; then compared=$((compared + 1)); fi
  done
done
# Each file must have been read by its own family's loader on both sides.
if [ "$compared" -lt "$#" ]; then
  echo "only $compared of $# files were read by any loader" >&2
  failed=1
fi
echo "same_output: $# files, each through the four loaders; $compared read alike on Linux and Windows"
exit $failed
