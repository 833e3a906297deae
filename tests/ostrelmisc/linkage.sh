#!/usr/bin/env bash
# How the built libraries bind to OstrelMisc: the checksummed loaders need it
# by name and find it beside themselves; the Tavik loader does not need it;
# OstrelMisc exports GetCRC32 and nothing else; no program or library of the
# tree searches the working folder (an empty RUNPATH entry) for libraries.
# usage: linkage.sh LIBRARY_DIR
set -euo pipefail
dir=$1
status=0
fail() { echo "FAIL: $*"; status=1; }

needed() { readelf -d "$dir/lib$1.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

for loader in BelvoWfmLoader CorvelWfmLoader UlmarWfmLoader; do
  needed "$loader" | grep -qx libOstrelMisc.so || fail "$loader does not list libOstrelMisc.so as NEEDED"
  nm -D --undefined-only "$dir/lib$loader.so" | grep -qw GetCRC32 || fail "$loader does not import GetCRC32"
done
if needed TavikWfmLoader | grep -qx libOstrelMisc.so; then fail "TavikWfmLoader needs libOstrelMisc.so"; fi
for loader in BelvoWfmLoader CorvelWfmLoader UlmarWfmLoader TavikWfmLoader; do
  readelf -d "$dir/lib$loader.so" | grep -E '\((RUNPATH|RPATH)\)' | grep -qF '[$ORIGIN]' ||
    fail "$loader does not search \$ORIGIN"
done
for built in "$dir"/*.so "$dir"/../bin/*; do
  [ -f "$built" ] && head -c 4 "$built" | grep -q ELF || continue
  runpath=$(readelf -d "$built" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  case ":$runpath:" in
    ::) ;;
    *::*) fail "$(basename "$built") has an empty RUNPATH entry: [$runpath]" ;;
  esac
done
exported=$(nm -D --defined-only "$dir/libOstrelMisc.so" | awk '$2 ~ /^[TtWwDdBbRr]$/ {print $3}' | sort | tr '\n' ' ')
[ "$exported" = "GetCRC32 " ] || fail "libOstrelMisc.so exports: $exported"
exit $status
