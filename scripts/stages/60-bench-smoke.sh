# The benchmarks, the NumPy peer and the table built and run once each on
# small files, so they keep working; no figure is judged here.
set -euo pipefail
source scripts/lib.sh
build=${OSTREL_WFM_BENCH_BUILD:-build/ci-bench}
build_preset ci-bench "$build"
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
OSTREL_WFM_BENCH_BUILD=$build OSTREL_WFM_BENCH_DIR=$files OSTREL_WFM_BENCH_JSON=$files/results.json \
  bash bench/run --smoke 2>/dev/null
