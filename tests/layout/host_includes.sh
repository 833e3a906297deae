#!/usr/bin/env bash
# Fails when a file under tools/ or python/ of the tree at $1 includes (or
# names) a header of the loaders' insides, core/ or formats/: hosts reach the
# loaders only through the public headers of include/ostrel.
set -euo pipefail
root=${1:?usage: host_includes.sh SOURCE_DIR}
found=0
for dir in tools python; do
  [ -d "$root/$dir" ] || continue
  if grep -rnE --binary-files=without-match \
      -e '#[[:space:]]*include[[:space:]]*[<"]([^">]*/)?(core|formats)/' \
      -e '(^|[^A-Za-z0-9_])(core|formats)/[A-Za-z0-9_./-]*\.(h|hpp)([^A-Za-z0-9_]|$)' \
      "$root/$dir"; then
    found=1
  fi
done
if [ "$found" -ne 0 ]; then
  echo "host_includes: the lines above reach into core/ or formats/; use include/ostrel, the host library or the writer" >&2
  exit 1
fi
