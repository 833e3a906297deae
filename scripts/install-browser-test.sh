# Installs what the viewer's browser test needs beside the system's chromium:
# puppeteer-core, at the version of tests/viewer/package-lock.json, into
# build/node (outside the sources, ignored by git).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/node
cp tests/viewer/package.json tests/viewer/package-lock.json build/node/
cd build/node
if ! npm ls puppeteer-core >/dev/null 2>&1; then
  npm ci --no-audit --no-fund --loglevel=error
fi
