# clang-tidy's bugprone and performance checks (.clang-tidy) over every C++
# file the normal build compiles, the tests and benchmarks included.
set -euo pipefail
source scripts/lib.sh
build_preset ci
bash scripts/tidy.sh build/ci
