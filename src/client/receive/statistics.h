// The receive loop's once-a-second figures and the texts made from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.h"
#include "proto/status.h"

namespace nyro::client {

// The texts of one statistics second.
struct StatsReport {
  std::string long_text;                        // printed as a line, and the window's title
  std::optional<proto::StatusLine> stats_line;  // "@stats ...", only when frames were decoded
  std::string overlay;                          // empty when no frame was decoded
};

class Statistics {
 public:
  explicit Statistics(Clock::time_point start) : started_(start) {}

  void add_bytes(std::uint64_t n) { bytes_ += n; }
  // A frame decoded without error, with its decode time and, when one could be measured,
  // its capture-to-screen time.
  void frame_decoded(std::uint64_t decode_us, std::optional<std::int64_t> latency_us);

  bool second_due(Clock::time_point now) const { return now - started_ >= std::chrono::seconds(1); }

  struct Totals {
    std::uint32_t width = 0, height = 0;
    const char* codec = "H.264";
    double network_ms = 0;
    std::uint32_t lost = 0, repaired = 0;
  };
  // Makes the texts for the window that ends now and starts a new one.
  StatsReport close_second(Clock::time_point now, const Totals& totals);

 private:
  Clock::time_point started_;
  std::uint32_t frames_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t decode_us_ = 0;
  std::uint64_t latency_sum_us_ = 0;
  std::uint32_t latency_samples_ = 0;
};

// "H.264", "HEVC" or "HEVC 4:4:4".
const char* codec_name(bool hevc, bool full_color);

}  // namespace nyro::client
