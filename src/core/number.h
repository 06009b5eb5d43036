// Reading unsigned decimal numbers from text, and signed 64-bit arithmetic on values that come
// from outside (clock readings off the wire) without overflow.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace nyro {

// An unsigned decimal number with an optional leading "+" and nothing else: no white space,
// no other sign, no value above the type's range.
template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// a - b and a + b exactly, as a signed 64-bit value; nothing when the result does not fit.
template <std::integral A, std::integral B>
constexpr std::optional<std::int64_t> checked_sub(A a, B b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}
template <std::integral A, std::integral B>
constexpr std::optional<std::int64_t> checked_add(A a, B b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// a - b, held at the nearest end of the signed 64-bit range when it does not fit.
template <std::integral A, std::integral B>
constexpr std::int64_t saturating_sub(A a, B b) {
  if (auto exact = checked_sub(a, b)) return *exact;
  // Only a result beyond one end fails; which end follows from the operands' order.
  if (std::cmp_greater(a, b)) return std::numeric_limits<std::int64_t>::max();
  return std::numeric_limits<std::int64_t>::min();
}

}  // namespace nyro
