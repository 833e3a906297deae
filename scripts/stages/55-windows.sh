# Windows: the cross build with mingw-w64 (the loaders, check libraries,
# OstrelMisc, the host and measurement libraries as DLLs), its tests run
# under Wine (the loader tests and tests/windows), and the README's C example
# built for Windows printing what the Linux build prints on every sample.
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
trap 'WINEPREFIX=$WINEPREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
[ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot -i >/dev/null 2>&1
echo "-- wine prefix ready ($(( $(date +%s) - start ))s)"

build_tree "$tree" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_WFM_WERROR=ON -DOSTREL_WFM_BUILD_TOOLS=OFF
echo "-- cross-built ($(( $(date +%s) - start ))s)"
ctest --test-dir "$tree" -j "$jobs" --output-on-failure >"$tree/ctest.log" || { cat "$tree/ctest.log"; exit 1; }
grep -E 'tests passed' "$tree/ctest.log"
echo "-- tests under Wine passed ($(( $(date +%s) - start ))s)"

# The same example linked with each loader of the Linux build (the tree of 10-unit).
cmake -S . -B "$unit_tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_WFM_WERROR=ON >/dev/null
cmake --build "$unit_tree" -j "$jobs" --target BelvoWfmLoader CorvelWfmLoader UlmarWfmLoader TavikWfmLoader >/dev/null
linux_dir=$(mktemp -d /tmp/ostrel-wfm-windows.XXXXXX)
trap 'rm -rf "$linux_dir"; WINEPREFIX=$WINEPREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
for family in Belvo Corvel Ulmar Tavik; do
  cc -std=c99 -Wall -Wextra -Werror -Iinclude tests/consumer/c/wfm_summary.c -L"$unit_tree/lib" \
    -l${family}WfmLoader -Wl,-rpath,"$PWD/$unit_tree/lib" -o "$linux_dir/wfm_summary_${family,,}"
done
bash tests/windows/same_output.sh "$linux_dir/wfm_summary" "$tree/bin/wfm_summary" samples/*.wfm
echo "-- the Windows stage took $(( $(date +%s) - start ))s"
