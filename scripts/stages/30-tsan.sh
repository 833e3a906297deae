# ThreadSanitizer: the loaders, the host library and the measurement library
# used from many threads at once, and wfmtool's work on several threads (tests
# labelled "threads"), stopping at the first report.
set -euo pipefail
source scripts/lib.sh
build_preset ci-tsan
ctest --preset ci-tsan -j "$jobs"
