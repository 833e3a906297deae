#!/usr/bin/env bash
# Formats the tracked C and C++ files with .clang-format, in place.
# usage: scripts/format.sh           rewrite every file that differs
#        scripts/format.sh --check   change nothing; name each file that differs, status 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  "" | --check) ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac
command -v clang-format >/dev/null || { echo "scripts/format.sh: clang-format is missing (Debian: clang-format)" >&2; exit 1; }
# A style file that does not parse would make every file look unformatted.
clang-format --style=file --dump-config >/dev/null
files() { git ls-files -z -- '*.c' '*.h' '*.cpp' '*.hpp' '*.cc'; }
parallel=(-r -n 32 -P "${OSTREL_WFM_JOBS:-$(nproc)}")
if [ "${1:-}" != --check ]; then
  files | xargs -0 "${parallel[@]}" clang-format --style=file -i
  exit 0
fi
differs=$(files | xargs -0 "${parallel[@]}" sh -c \
  'for f; do clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done' sh | sort)
if [ -n "$differs" ]; then
  echo "$differs" | sed 's/$/: not formatted as .clang-format says/' >&2
  echo "scripts/format.sh: $(echo "$differs" | wc -l) files differ; run bash scripts/format.sh" >&2
  exit 1
fi
