#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds nyro and runs every test:
# first the normal build (all tests), then one clang build with AddressSanitizer and
# UndefinedBehaviorSanitizer that runs every test but the integration ones and then every fuzz
# harness for a short bounded time (scripts/fuzz.sh; NYRO_FUZZ_SECONDS sets the time per
# harness, 0 skips fuzzing), and last a build with ThreadSanitizer (all tests).
# Every build links with lld, about twice as quick as ld for the many test programs, and the
# sanitizer builds carry line tables only, which is all their reports need.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage's end, with the seconds since the start and the processor time used so far (the
# second line of `times`: user and system time of the programs run), so a slow stage shows in the
# log and how it would fare on fewer cores can be read from it.
mark() {
  echo "== $1 at ${SECONDS} s; processor time, this script then its programs:"
  times
}
bash scripts/setup.sh
mark "set-up"
jobs=$(nproc)
# Tests wait on one another's programs, displays and sockets as much as they compute: with few
# cores, more of them at once than there are cores keeps the cores busy.
test_jobs=$(( jobs < 4 ? 4 : jobs ))

# Runs ctest in a build folder with the given arguments. When tests fail, what their failed
# checks printed is repeated at the end, where a log cut in the middle still shows it.
run_ctest() {
  local dir=$1
  shift
  if (cd "$dir" && ctest --output-on-failure "$@"); then return 0; fi
  echo "== failed checks ($dir) =="
  grep -h -B3 -A10 -E 'Failure$|^\[  FAILED  \]|runtime error|ERROR: AddressSanitizer|WARNING: ThreadSanitizer' \
    "$dir/Testing/Temporary/LastTest.log" | tail -150 || true
  return 1
}

# The page's browser tests (label web) use the npm packages locked in tests/web.
(cd tests/web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)

# run.sh builds in the same folder without tests: they are switched on again here.
# Line tables only here too: a failure's backtrace needs no more, and full debug information costs
# a quarter of the product's compile time.
normal_flags="-O2 -g1 -DNDEBUG"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNYRO_TESTS=ON -DNYRO_BENCH=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$normal_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$normal_flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld
cmake --build build -j "$jobs"
mark "normal build"
run_ctest build -j "$test_jobs"
mark "normal tests"

# AddressSanitizer and UndefinedBehaviorSanitizer with clang, whose libFuzzer is in the same
# build: the libraries carry the fuzzers' coverage hooks, each harness is a libFuzzer program
# whose seed inputs run as a test (label fuzz), and scripts/fuzz.sh then fuzzes with the same
# programs. Assertions stay on (Debug), at -O1.
san_flags="-O1 -gline-tables-only"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNYRO_FUZZ=ON -DNYRO_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS_DEBUG="$san_flags" -DCMAKE_CXX_FLAGS_DEBUG="$san_flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld
cmake --build build-asan -j "$jobs"
mark "sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/tools/lsan.supp" run_ctest build-asan -j "$test_jobs" -LE integration
mark "sanitizer tests"

fuzz_seconds=${NYRO_FUZZ_SECONDS:-15}
if [ "$fuzz_seconds" != 0 ]; then
  NYRO_FUZZ_BUILD=build-asan bash scripts/fuzz.sh "$fuzz_seconds"
fi
mark "fuzzing"

# ThreadSanitizer: clang, whose runtime matches its instrumentation. The suppressions cover only
# reports that lie wholly inside third-party libraries; each says why.
tsan_flags="-O2 -gline-tables-only -DNDEBUG"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNYRO_TSAN=ON -DNYRO_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$tsan_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$tsan_flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld
cmake --build build-tsan -j "$jobs"
mark "thread sanitizer build"
# The end-to-end suites run two at a time after the rest: under ThreadSanitizer a whole host and
# player are several times slower, and beside a full parallel run their sessions time out.
export TSAN_OPTIONS="suppressions=$PWD/tests/tools/tsan.supp halt_on_error=1 second_deadlock_stack=1"
run_ctest build-tsan -j "$test_jobs" -LE integration
run_ctest build-tsan -j 2 -L integration
mark "thread sanitizer tests"
unset TSAN_OPTIONS
