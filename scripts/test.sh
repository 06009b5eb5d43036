#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds nyro and runs every test:
# first the normal build (all tests), then a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (every test but the integration ones).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNYRO_SANITIZE=ON -DNYRO_BENCH=OFF
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   LSAN_OPTIONS="suppressions=$PWD/../tests/tools/lsan.supp" ctest --output-on-failure -j "$jobs" -LE integration)
