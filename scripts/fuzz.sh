#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang and runs each one for a bounded time.
#
#   bash scripts/fuzz.sh [seconds per harness] [harness names...]
#
# Default: 15 seconds per harness, every harness. Each run starts from the harness's seed inputs
# in tests/fuzz/corpus/<name>/ and keeps what it finds in build-fuzz/corpus/<name>/ (the seed
# folder is never written). A crash or a broken property leaves its input in build-fuzz/findings/
# and makes the script fail. The summary gives executions per second and edges covered.
#
# NYRO_FUZZ_BUILD names another build folder configured with -DNYRO_FUZZ=ON (scripts/test.sh
# passes its sanitizer build, which holds the same harnesses); the runs' files then go there.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
shift || true
jobs=${NYRO_JOBS:-$(nproc)}
build=${NYRO_FUZZ_BUILD:-build-fuzz}

if [ -z "${NYRO_FUZZ_BUILD:-}" ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DNYRO_FUZZ=ON -DNYRO_TESTS=OFF -DNYRO_BENCH=OFF >/dev/null
elif ! grep -q '^NYRO_FUZZ:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "[fuzz] $build is not a build configured with -DNYRO_FUZZ=ON" >&2
  exit 1
fi
cmake --build "$build" -j "$jobs" --target fuzzers

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for source in tests/fuzz/*.cpp; do
    name=$(basename "$source" .cpp)
    [ "$name" = replay_main ] && continue
    names+=("$name")
  done
fi

mkdir -p "$build/findings" "$build/logs"

# One harness for the given time; its log is $build/logs/<name>.log.
run_one() {
  local name=$1
  local seeds=tests/fuzz/corpus/$name work=$build/corpus/$name
  mkdir -p "$work" "$seeds"
  # -rss_limit_mb: the player's frame table may hold about 100 MB by design.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$name-" "$work" "$seeds" \
    >"$build/logs/$name.log" 2>&1
}

# As many harnesses at once as there are jobs.
declare -A pids
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "[fuzz] $name for ${seconds}s"
  run_one "$name" &
  pids[$name]=$!
done

failed=()
summary=()
for name in "${names[@]}"; do
  log=$build/logs/$name.log
  if wait "${pids[$name]}"; then
    execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    summary+=("$(printf '%-22s %8s exec/s %6s edges' "$name" "${execs:-?}" "${edges:-?}")")
  else
    failed+=("$name")
    tail -n 40 "$log"
  fi
done

echo "[fuzz] summary (${seconds}s per harness):"
for line in "${summary[@]}"; do echo "  $line"; done
if [ ${#failed[@]} -ne 0 ]; then
  echo "[fuzz] FAILED: ${failed[*]} (inputs in $build/findings/, logs in $build/logs/)"
  exit 1
fi
