#include "proto/now.h"

#include <chrono>

namespace nyro::proto {

std::uint64_t now_us() {
  using std::chrono::steady_clock;
  // A function-local static is initialised exactly once, even with concurrent first callers.
  static const steady_clock::time_point reference = steady_clock::now();
  auto now = steady_clock::now();
  if (now <= reference) return 0;
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - reference).count();
  auto seconds = static_cast<std::uint64_t>(since / 1'000'000'000);
  auto nanos = static_cast<std::uint64_t>(since % 1'000'000'000);
  return seconds * 1'000'000 + nanos / 1000;
}

}  // namespace nyro::proto
