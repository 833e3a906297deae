# The normal build, warnings as errors, every test, and the C and C++ files
# as .clang-format lays them out.
set -euo pipefail
source scripts/lib.sh
build_preset ci
ctest --preset ci -j "$jobs"
bash scripts/format.sh --check
