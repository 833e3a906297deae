# ThreadSanitizer: the loaders, the host library and the measurement library
# used from many threads at once, and wfmtool's work on several threads (tests
# labelled "threads"), stopping at the first report.
set -euo pipefail
source scripts/lib.sh
dir=build/ci-tsan
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_WFM_WERROR=ON \
  -DOSTREL_WFM_SANITIZE=thread >/dev/null
cmake --build "$dir" -j "$jobs" --target hardening_threads host_threads wfmtool_threads viewer_threads measure_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$dir" --output-on-failure -L threads -j "$jobs"
