#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds nyro and starts its control centre: on an X display
# in its own window, without a display as the local web interface alone, whose address it
# prints.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Optimised, with the debug information moved out of the executable into build/nyro.debug.
# The flags are the build type's defaults, given so that a folder the test command configured
# (with less debug information) builds the full debug information again.
release_flags="-O2 -g -DNDEBUG"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNYRO_TESTS=OFF -DNYRO_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$release_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$release_flags" \
  -DNYRO_SPLIT_DEBUG=ON
cmake --build build -j "$(nproc)"
if [ -n "${DISPLAY:-}" ]; then
  exec ./build/nyro
fi
exec ./build/nyro serve
