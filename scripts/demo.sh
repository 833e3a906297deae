#!/usr/bin/env bash
# Builds the loaders and wfmtool, then shows the shipped sample files.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build_tree build/release -DCMAKE_BUILD_TYPE=Release -DOSTREL_WFM_BUILD_TESTS=OFF
build/release/bin/wfmtool info samples/*.wfm
