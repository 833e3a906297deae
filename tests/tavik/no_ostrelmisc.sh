#!/bin/sh
# usage: no_ostrelmisc.sh TAVIK_LOADER CHECKSUMMED_LOADER
set -eu
tavik=$1
control=$2
needs() { readelf -d "$1" | grep 'NEEDED' | grep -q 'libOstrelMisc'; }
references_crc() { readelf --dyn-syms -W "$1" | grep -qw 'GetCRC32'; }

needs "$control" || { echo "control $control does not show OstrelMisc as NEEDED"; exit 1; }
references_crc "$control" || { echo "control $control does not reference GetCRC32"; exit 1; }
if needs "$tavik"; then echo "$tavik needs OstrelMisc"; readelf -d "$tavik"; exit 1; fi
if references_crc "$tavik"; then echo "$tavik references GetCRC32"; exit 1; fi
echo "ok: $tavik needs no OstrelMisc"
