#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds nyro and starts it as the host on the
# current X display (the role that captures this screen and waits for players).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Optimised, with the debug information moved out of the executable into build/nyro.debug.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNYRO_TESTS=OFF -DNYRO_BENCH=OFF \
  -DNYRO_SPLIT_DEBUG=ON
cmake --build build -j "$(nproc)"
exec ./build/nyro host "$@"
