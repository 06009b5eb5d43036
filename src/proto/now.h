// The process clock of the session protocol: pings, capture times and poll times.
#pragma once

#include <cstdint>

namespace nyro::proto {

// Microseconds since the process-wide reference instant, which the first call sets.
std::uint64_t now_us();

}  // namespace nyro::proto
