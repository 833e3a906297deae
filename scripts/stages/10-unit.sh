# The normal build, warnings as errors, and every test.
set -euo pipefail
source scripts/lib.sh
build_tree build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_WFM_WERROR=ON
ctest --test-dir build/ci --output-on-failure -j "$jobs"
