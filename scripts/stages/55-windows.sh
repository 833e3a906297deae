# Windows: the cross build with mingw-w64 (the loaders, check libraries,
# OstrelMisc, the host and measurement libraries as DLLs, wfmtool.exe), its
# tests run under Wine (the loader tests and tests/windows), the README's C
# example and wfmtool.exe printing and writing what the Linux builds do on
# every sample, and the zip for Windows users.
# Installs nothing: .ci/packages lists mingw-w64, wine64 and googletest.
set -euo pipefail
source scripts/lib.sh
start=$(date +%s)
tree=${OSTREL_WFM_WINDOWS_TREE:-build/ci-windows}
unit_tree=${OSTREL_WFM_UNIT_TREE:-build/ci}
wine=/usr/lib/wine/wine64
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump "$wine"; do
  command -v "$tool" >/dev/null || { echo "55-windows: $tool is missing (see .ci/packages)" >&2; exit 1; }
done
[ -f /usr/src/googletest/CMakeLists.txt ] || { echo "55-windows: /usr/src/googletest is missing (googletest)" >&2; exit 1; }

# A Wine prefix of the build tree's own, made once; its server ends with the stage.
mkdir -p "$tree"
export WINEPREFIX=$PWD/$tree/wine WINEDEBUG=-all OSTREL_WFM_WINE=$wine
linux_dir=$(mktemp -d /tmp/ostrel-wfm-windows.XXXXXX)
keepalive=$linux_dir/keepalive
cleanup() {
  rm -f "$keepalive.marker"  # ends the keep-alive program
  [ -z "${keeper:-}" ] || wait "$keeper" 2>/dev/null || true
  rm -rf "$linux_dir"
  /usr/lib/wine/wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
[ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot -i >/dev/null 2>&1
echo "-- wine prefix ready ($(( $(date +%s) - start ))s)"

build_preset ci-windows ${OSTREL_WFM_WINDOWS_TREE:+"$tree"}
echo "-- cross-built ($(( $(date +%s) - start ))s)"
# One Windows program lives through the stage, so the Wine server never stops
# between two programs: a program that starts as the server stops fails to.
: >"$keepalive.wfm"
"$wine" "$tree/bin/wfm_hold_file.exe" hold-while "$keepalive.wfm" "$keepalive.marker" &
keeper=$!
for _ in $(seq 600); do [ -e "$keepalive.marker" ] && break; sleep 0.05; done
ctest --test-dir "$tree" -j "$jobs" --output-on-failure >"$tree/ctest.log" || { cat "$tree/ctest.log"; exit 1; }
grep -E 'tests passed' "$tree/ctest.log"
echo "-- tests under Wine passed ($(( $(date +%s) - start ))s)"

# The same example linked with each loader of the Linux build (the tree of
# 10-unit), and the Linux wfmtool, to compare with.
cmake --preset ci ${OSTREL_WFM_UNIT_TREE:+-B "$unit_tree"} >/dev/null
cmake --build "$unit_tree" -j "$jobs" --target BelvoWfmLoader CorvelWfmLoader UlmarWfmLoader TavikWfmLoader wfmtool >/dev/null
for family in Belvo Corvel Ulmar Tavik; do
  cc -std=c99 -Wall -Wextra -Werror -Iinclude tests/consumer/c/wfm_summary.c -L"$unit_tree/lib" \
    -l${family}WfmLoader -Wl,-rpath,"$PWD/$unit_tree/lib" -o "$linux_dir/wfm_summary_${family,,}"
done
bash tests/windows/same_output.sh "$linux_dir/wfm_summary" "$tree/bin/wfm_summary" samples/*.wfm
bash tests/windows/same_tool_output.sh "$unit_tree/bin/wfmtool" "$tree/bin/wfmtool.exe" samples/*.wfm

echo "-- the zip for Windows users"
(cd "$tree" && cpack -G ZIP -B "$linux_dir/zip" >/dev/null)
zip=$(ls "$linux_dir"/zip/ostrel-wfm-*-windows-x86_64.zip)
# Unpacked where a user might: a folder whose name has a space and a non-ASCII letter.
unpacked="$linux_dir/unpacked Å"
mkdir -p "$unpacked"
(cd "$unpacked" && unzip -q "$zip")
prefix=$(echo "$unpacked"/ostrel-wfm-*)
for file in include/ostrel/wfm.h include/ostrel/wfm_host.h include/ostrel/ostrel_misc.h examples/wfm_summary.c \
    bin/wfmtool.exe bin/OstrelMisc.dll bin/OstrelWfmHost.dll lib/OstrelMisc.dll.a lib/OstrelMisc.def; do
  [ -f "$prefix/$file" ] || { echo "the zip lacks $file" >&2; exit 1; }
done
for family in Belvo Corvel Ulmar Tavik; do
  for file in bin/${family}WfmLoader.dll bin/${family}WfmCheck.dll lib/${family}WfmLoader.dll.a lib/${family}WfmLoader.def; do
    [ -f "$prefix/$file" ] || { echo "the zip lacks $file" >&2; exit 1; }
  done
done
cmp -s include/ostrel/wfm.h "$prefix/include/ostrel/wfm.h" || { echo "the zip's wfm.h differs from the tree's" >&2; exit 1; }
# Its C examples built through find_package(OstrelWfm) and run from its bin/.
cmake -S tests/consumer/c -B "$linux_dir/consumer" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-x86_64-w64-mingw32.cmake" \
  -DOstrelWfm_DIR="$prefix/lib/cmake/OstrelWfm" -DFAMILY=Tavik >/dev/null
cmake --build "$linux_dir/consumer" >/dev/null
cp "$linux_dir"/consumer/wfm_summary.exe "$linux_dir"/consumer/wfm_open_any.exe "$prefix/bin/"
"$wine" "$prefix/bin/wfm_summary.exe" samples/tavik-4ch.wfm | tr -d '\r' >"$linux_dir/zip-summary"
"$linux_dir/wfm_summary_tavik" samples/tavik-4ch.wfm | cmp - "$linux_dir/zip-summary"
# The host library of the zip finds the loaders beside itself, and says busy
# (status 3) of a file another Windows process holds.
for sample in belvo-split:Belvo corvel:Corvel ulmar:Ulmar tavik-2ch:Tavik; do
  line=$("$wine" "$prefix/bin/wfm_open_any.exe" "samples/${sample%:*}.wfm" | tr -d '\r' | head -n 1)
  [ "$line" = "samples/${sample%:*}.wfm: ${sample#*:}" ] || { echo "wfm_open_any.exe: $line" >&2; exit 1; }
done
cp samples/corvel.wfm "$linux_dir/held.wfm"
"$wine" "$tree/bin/wfm_hold_file.exe" hold-while "$linux_dir/held.wfm" "$linux_dir/held.marker" &
holder=$!
for _ in $(seq 200); do [ -e "$linux_dir/held.marker" ] && break; sleep 0.05; done
status=0
"$wine" "$prefix/bin/wfm_open_any.exe" "$linux_dir/held.wfm" >/dev/null 2>&1 || status=$?
rm -f "$linux_dir/held.marker"
wait "$holder"
[ "$status" = 3 ] || { echo "wfm_open_any.exe on a file another process holds: status $status, expected 3 (busy)" >&2; exit 1; }
# Its wfmtool.exe finds the loaders beside it.
"$wine" "$prefix/bin/wfmtool.exe" info samples/ulmar.wfm | grep -q 'family *Ulmar' ||
  { echo "the zip's wfmtool.exe does not read an Ulmar file" >&2; exit 1; }
echo "-- the zip's examples and wfmtool.exe run from it; a held file is busy"
echo "-- the Windows stage took $(( $(date +%s) - start ))s"
