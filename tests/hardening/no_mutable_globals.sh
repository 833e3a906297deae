#!/usr/bin/env bash
# Fails when a library defines a writable global of its own: every symbol in a
# .data, .bss or thread-local section, less the few the toolchain's start-up
# code and runtime support put in every library. Constant tables belong in
# .rodata (or .data.rel.ro, read-only after relocation).
# usage: no_mutable_globals.sh LIBRARY...
set -euo pipefail
toolchain='^(completed\.0|__dso_handle|__TMC_END__|DW\.ref\.__gxx_personality_v0|__cpu_model|__cpu_features2)$'
status=0
for lib in "$@"; do
  found=$(nm -C --defined-only -f sysv "$lib" |
    awk -F'|' '$7 ~ /^\.(data|bss|tdata|tbss)[[:space:]]*$/ { name = $1; sub(/[[:space:]]+$/, "", name); print name }' |
    grep -Ev "$toolchain" || true)
  if [ -n "$found" ]; then
    echo "$lib: writable globals:"; echo "$found" | sed 's/^/  /'
    status=1
  else
    echo "$lib: no writable globals"
  fi
done
exit $status
