# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
# stopping at the first report.
set -euo pipefail
source scripts/lib.sh
build_tree build/ci-asan -DCMAKE_BUILD_TYPE=Debug -DOSTREL_WFM_WERROR=ON -DOSTREL_WFM_SANITIZE=address,undefined
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir build/ci-asan --output-on-failure -j "$jobs"
