# The four fuzzers at once, a minute each, with AddressSanitizer and
# UndefinedBehaviorSanitizer; any crash or disagreement with the oracle fails.
set -euo pipefail
FUZZ_BUILD_DIR=build/ci-fuzz bash fuzz/run all "${OSTREL_FUZZ_SECONDS:-60}"
