#!/usr/bin/env bash
# The host library exports exactly the functions its header declares, and
# nothing of the C++ it is made of.
# usage: export_table.sh LIBRARY HEADER
set -euo pipefail
exported=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
declared=$(grep -oE '^OSTREL_WFM_API [^(]*\b(wfmHost[A-Za-z]*)\(' "$2" | grep -oE 'wfmHost[A-Za-z]*' | sort | tr '\n' ' ')
if [ -z "$declared" ] || [ "$exported" != "$declared" ]; then
  echo "FAIL: $1 exports: $exported"
  echo "      $2 declares: $declared"
  exit 1
fi
