#!/usr/bin/env bash
# Runs the page's browser tests: installs the locked npm packages when they are missing or older
# than the lock file (never a browser: chromium comes from Debian), then runs run.js.
#   run.sh [screenshot folder]
set -euo pipefail
cd "$(dirname "$0")"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
exec node run.js "$@"
