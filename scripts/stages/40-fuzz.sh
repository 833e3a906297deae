# The four fuzzers at once, a minute each, with AddressSanitizer and
# UndefinedBehaviorSanitizer; any crash or disagreement with the oracle fails.
set -euo pipefail
source scripts/lib.sh
FUZZ_BUILD_DIR=build/ci-fuzz FUZZ_BUILD_JOBS=${FUZZ_BUILD_JOBS:-$jobs} bash fuzz/run all "${OSTREL_FUZZ_SECONDS:-60}"
