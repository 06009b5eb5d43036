#!/usr/bin/env bash
# Runs the page against the real controller (e2e.js): in a network namespace of its own (the
# controller and its host bind their fixed ports) on a virtual display with a window manager.
#   e2e.sh <nyro binary> <folder for the screenshot>
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the page's end-to-end test needs root for its private network namespace" >&2
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
exec "$here/../tools/netns.sh" "$here/../tools/with_openbox.sh" node "$here/e2e.js" "$@"
