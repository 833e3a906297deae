#!/usr/bin/env bash
# The export table of every built loader: exactly the seventeen functions,
# with chGetXRef and chGetXUnit at one address.
# usage: export_table.sh LIBRARY_DIR
set -euo pipefail
dir=$1
expected="chClose chGetDotSize chGetLength chGetXInc chGetXOr chGetXRef chGetXUnit chGetYInc chGetYOr chGetYRef chGetYUnit chOpen chRead chSeek wfmClose wfmGetBm wfmOpen "
status=0
for loader in BelvoWfmLoader CorvelWfmLoader UlmarWfmLoader TavikWfmLoader; do
  table=$(nm -D --defined-only "$dir/lib$loader.so")
  names=$(awk '{print $3}' <<<"$table" | sort | tr '\n' ' ')
  if [ "$names" != "$expected" ]; then echo "FAIL: $loader exports: $names"; status=1; fi
  xref=$(awk '$3 == "chGetXRef" {print $1}' <<<"$table")
  xunit=$(awk '$3 == "chGetXUnit" {print $1}' <<<"$table")
  if [ -z "$xref" ] || [ "$xref" != "$xunit" ]; then
    echo "FAIL: $loader chGetXRef at '$xref', chGetXUnit at '$xunit'"; status=1
  fi
done
exit $status
