# The large export tests alone (ctest label "large"): a 512 MiB capture to
# every export format under 64 MiB of peak memory, and a WAV above 4 GiB.
set -euo pipefail
source scripts/lib.sh
build_tree build/ci-large -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_WFM_WERROR=ON -DOSTREL_WFM_LARGE_TESTS=ON
ctest --test-dir build/ci-large -L large --output-on-failure
