/*
 * Reads "percent:start:end" into a TestDrop. Each drop call steps a xorshift generator from a
 * fixed seed, even outside the window, and drops when the time lies in [start, end) and the value
 * mod 100 is below the percent.
 */
#include "client/receive/test_drop.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace nyro::client {

namespace {

std::optional<double> read_number(std::string_view text) {
  // A leading "+" is stripped by hand, and "+-" is refused. The whole field must parse.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<TestDrop> TestDrop::parse(std::string_view text) {
  std::vector<double> numbers;
  for (;;) {
    auto colon = text.find(':');
    // Fields that are not numbers are skipped, so "10:x:5:20" still gives three numbers.
    if (auto n = read_number(text.substr(0, colon))) numbers.push_back(*n);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (numbers.size() != 3) return std::nullopt;
  double p = numbers[0];
  std::uint32_t percent = 0;
  // Fractions truncate, so 12.7 gives 12. Any percent of 100 or more drops every datagram in the
  // window.
  if (std::isnan(p) || p <= 0) {
    percent = 0;
  } else if (p >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    percent = std::numeric_limits<std::uint32_t>::max();
  } else {
    percent = static_cast<std::uint32_t>(p);
  }
  return TestDrop(percent, numbers[1], numbers[2]);
}

bool TestDrop::drop(double seconds) {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  return seconds >= start_ && seconds < end_ && state_ % 100 < percent_;
}

}  // namespace nyro::client
