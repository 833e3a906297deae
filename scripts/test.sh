#!/usr/bin/env bash
# Builds and runs every test: each stage of scripts/stages, in order. A stage
# may be run alone: bash scripts/stages/10-unit.sh
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
# What a fresh machine lacks: the Debian packages, then the browser test's npm
# package (offline, the test reports what is missing).
source scripts/lib.sh
install_missing_packages
bash scripts/install-browser-test.sh || echo "scripts/test.sh: cannot install the browser test's npm package" >&2
for stage in scripts/stages/*.sh; do
  echo "==== $(basename "$stage" .sh) ($(( $(date +%s) - start ))s)"
  bash "$stage"
done
echo "==== all stages passed in $(( $(date +%s) - start ))s"
