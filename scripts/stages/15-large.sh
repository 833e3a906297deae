# The large export tests alone (ctest label "large"): a 512 MiB capture to
# every export format under 64 MiB of peak memory, and a WAV above 4 GiB.
set -euo pipefail
source scripts/lib.sh
build_preset ci-large
ctest --preset ci-large
