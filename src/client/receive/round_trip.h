// Round-trip time and the offset between the host's clock and the player's, from Pongs.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace nyro::client {

class RoundTrip {
 public:
  // A Pong echoing `echoed_us` (the player's clock when the Ping left), stamped `host_us` by the
  // host, arriving at `now_us`.
  void pong(std::uint64_t echoed_us, std::uint64_t host_us, std::uint64_t now_us);
  // Once a second: the lowest round trip doubles, so the offset is estimated afresh whenever a
  // Pong comes back within twice the last best. It saturates instead of wrapping round.
  void new_second();

  float smoothed_ms() const { return smoothed_ms_; }
  // Half the smoothed round trip: the one-way figure shown as "network".
  double network_ms() const { return smoothed_ms_ / 2.0; }
  std::uint64_t lowest_us() const { return lowest_us_; }
  // The host's clock minus the player's, once known.
  std::optional<std::int64_t> offset_us() const { return offset_us_; }

 private:
  float smoothed_ms_ = 0;
  std::uint64_t lowest_us_ = std::numeric_limits<std::uint64_t>::max();
  std::optional<std::int64_t> offset_us_;
};

}  // namespace nyro::client
