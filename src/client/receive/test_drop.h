// Deliberate loss of video datagrams for testing repair and rate control, set by NYRO_DROP as
// "percent:start:end" (start and end in seconds since the receive loop started).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nyro::client {

class TestDrop {
 public:
  // Nothing unless the text holds exactly three numbers separated by ":".
  static std::optional<TestDrop> parse(std::string_view text);

  TestDrop(std::uint32_t percent, double start, double end)
      : percent_(percent), start_(start), end_(end) {}

  // Whether to ignore the next video datagram, `seconds` after the loop started.
  bool drop(double seconds);

  std::uint32_t percent() const { return percent_; }
  double start() const { return start_; }
  double end() const { return end_; }

 private:
  std::uint32_t percent_;
  double start_;
  double end_;
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace nyro::client
