#!/usr/bin/env bash
# Every DLL of the Windows build exports exactly the names of its export list,
# undecorated, and imports only the system's DLLs and, where it checksums,
# OstrelMisc.dll: no C++ runtime, libgcc or winpthread DLL goes with it.
# usage: dll_tables.sh SOURCE_DIR DLL...
set -euo pipefail
source_dir=$1; shift
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
failed=0
# The names of a version script's global: part, sorted.
listed() { sed -n '/global:/,/local:/p' "$1" | sed 's/global://; s/local:.*//' | tr ';' '\n' | tr -d ' \t' | grep . | sort; }
exported() { "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort; }
imported() { "$objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p' | sort; }
for dll in "$@"; do
  name=$(basename "$dll" .dll)
  case $name in
    *WfmLoader) map=$source_dir/loaders/exports.map ;;
    *WfmCheck) map=$source_dir/check/exports.map ;;
    OstrelMisc) map=$source_dir/ostrelmisc/ostrelmisc.map ;;
    OstrelWfmMeasure) map=$source_dir/measure/exports.map ;;
    OstrelWfmHost) map=$source_dir/host/exports.map ;;
    *) echo "$dll: no export list known" >&2; failed=1; continue ;;
  esac
  if ! diff <(listed "$map") <(exported "$dll") >/dev/null; then
    echo "$dll exports other names than $map:" >&2
    diff <(listed "$map") <(exported "$dll") >&2 || true
    failed=1
  fi
  case $name in
    Tavik*|OstrelMisc|OstrelWfmMeasure|OstrelWfmHost) ours= ;;
    *) ours=OstrelMisc.dll ;;
  esac
  expected=$(printf '%s\n' KERNEL32.dll msvcrt.dll $ours | sort)
  if [ "$(imported "$dll")" != "$expected" ]; then
    echo "$dll imports $(imported "$dll" | tr '\n' ' '), expected $(echo $expected)" >&2
    failed=1
  fi
  echo "$name: $(exported "$dll" | wc -l) names, imports $(imported "$dll" | tr '\n' ' ')"
done
[ $# -gt 0 ] || { echo "no DLL given" >&2; exit 1; }
exit $failed
