# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
# stopping at the first report (the options: the ci-asan test preset).
set -euo pipefail
source scripts/lib.sh
build_preset ci-asan
ctest --preset ci-asan -j "$jobs"
