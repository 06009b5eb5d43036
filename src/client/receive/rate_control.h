// The player's bitrate controller: lowers the rate it asks the host for when frames are lost or
// start to queue up on the way, and raises it again step by step while the network is calm.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/clock.h"
#include "proto/status.h"

namespace nyro::client {

class RateControl {
 public:
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();

  // `mbps`: the bitrate the player asked for at the start, which is also the ceiling.
  RateControl(std::uint32_t mbps, Clock::time_point now);

  // A frame completed: `delay_us` is the player's clock minus the frame's capture time. Any
  // value is taken; kNone itself (a delay too large to tell) leaves the figures unchanged.
  void frame(std::int64_t delay_us);

  struct Request {
    std::uint32_t kbps;
    std::optional<proto::StatusLine> line;  // the status line, only when the rate changed
  };
  // Runs a tick when 500 ms have passed since the last; `loss_events` is the running total.
  // Returns the rate request to send, if any.
  std::optional<Request> tick(Clock::time_point now, std::uint32_t loss_events);

  std::uint32_t current() const { return current_; }
  std::uint32_t max() const { return max_; }
  std::uint32_t floor() const { return floor_; }

 private:
  Clock::time_point baseline_since_;
  Clock::time_point last_cut_;
  Clock::time_point last_sent_;
  Clock::time_point last_tick_;
  std::int64_t baseline_ = kNone;
  std::int64_t window_min_ = kNone;
  std::uint32_t max_;
  std::uint32_t current_;
  std::uint32_t floor_;
  std::uint32_t last_lost_ = 0;
  std::uint32_t good_ = 0;
};

}  // namespace nyro::client
