#include "client/receive/round_trip.h"

#include "core/number.h"

namespace nyro::client {

void RoundTrip::pong(std::uint64_t echoed_us, std::uint64_t host_us, std::uint64_t now_us) {
  std::uint64_t rtt = now_us > echoed_us ? now_us - echoed_us : 0;
  float rtt_ms = static_cast<float>(static_cast<double>(rtt) / 1000.0);
  smoothed_ms_ = smoothed_ms_ == 0 ? rtt_ms : 0.8f * smoothed_ms_ + 0.2f * rtt_ms;
  if (rtt <= lowest_us_) {
    // echoed + rtt / 2 lies between the echo and now, so only the host's clock can be far off;
    // an offset beyond the signed range is held at its end.
    offset_us_ = saturating_sub(host_us, echoed_us + rtt / 2);
    lowest_us_ = rtt;
  }
}

void RoundTrip::new_second() {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  lowest_us_ = lowest_us_ > kMax / 2 ? kMax : lowest_us_ * 2;
}

}  // namespace nyro::client
