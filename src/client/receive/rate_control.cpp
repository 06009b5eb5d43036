/*
 * Adjusts the bitrate in kbps every 500 ms. Each tick compares the smallest frame delay seen since
 * the last tick with a baseline minimum, and counts new loss events. Loss, or a queue above 12 ms,
 * cuts the rate by 30%: at most once per 700 ms and never below the floor. Four calm ticks raise
 * it by 10% plus 500, up to the max. A changed rate comes with a status line, and an unchanged one
 * is repeated every 2 s.
 */
#include "client/receive/rate_control.h"

#include <algorithm>
#include <cstdio>

#include "core/number.h"

namespace nyro::client {

using std::chrono::milliseconds;
using std::chrono::seconds;

RateControl::RateControl(std::uint32_t mbps, Clock::time_point now)
    : baseline_since_(now),
      last_cut_(now - seconds(10)),
      last_sent_(now - seconds(10)),
      last_tick_(now),
      max_(static_cast<std::uint32_t>(std::min<std::uint64_t>(
          std::uint64_t{mbps} * 1000, std::numeric_limits<std::uint32_t>::max()))),
      current_(max_),
      floor_(std::min(max_, std::max(max_ / 6, 3000u))) {}

void RateControl::frame(std::int64_t delay_us) {
  window_min_ = std::min(window_min_, delay_us);
  baseline_ = std::min(baseline_, delay_us);
}

std::optional<RateControl::Request> RateControl::tick(Clock::time_point now,
                                                      std::uint32_t loss_events) {
  if (now - last_tick_ < milliseconds(500)) return std::nullopt;
  last_tick_ = now;
  // Only loss events since the last tick count, and a total that went down counts as none.
  std::uint32_t lost = loss_events > last_lost_ ? loss_events - last_lost_ : 0;
  last_lost_ = loss_events;
  std::int64_t queue = 0;
  // Delays come from the host's clock: far-apart values saturate rather than wrap.
  if (window_min_ != kNone && baseline_ != kNone)
    queue = saturating_sub(window_min_, baseline_) / 1000;
  // Every 20 s the baseline is replaced by the current window's minimum; otherwise it could only
  // ever fall.
  if (window_min_ != kNone && now - baseline_since_ > seconds(20)) {
    baseline_ = window_min_;
    baseline_since_ = now;
  }
  window_min_ = kNone;

  std::uint32_t before = current_;
  if (lost > 0 || queue > 12) {
    good_ = 0;
    if (now - last_cut_ > milliseconds(700)) {
      // 10000 kbps is cut to 7000, or to the floor if that is higher.
      current_ = std::max<std::uint64_t>(floor_, std::uint64_t{current_} * 7 / 10);
      last_cut_ = now;
    }
  } else {
    ++good_;
    if (good_ >= 4 && current_ < max_) {
      current_ = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(max_, std::uint64_t{current_} * 11 / 10 + 500));
      // Going back to 2 rather than 0 makes later raises come every second calm tick instead of
      // every fourth.
      good_ = 2;
    }
  }
  if (current_ != before) {
    last_sent_ = now;
    return Request{current_, proto::StatusLine("rate")
                                 .fixed("mbps", current_ / 1000.0, 1)
                                 .field("lost", lost)
                                 .field("queue", static_cast<long long>(queue))};
  }
  if (now - last_sent_ > seconds(2)) {
    last_sent_ = now;
    return Request{current_, std::nullopt};
  }
  return std::nullopt;
}

}  // namespace nyro::client
