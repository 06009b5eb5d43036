// What a PIN is: the six digits a host shows for pairing, 100000 to 999999. The host draws its
// PINs in this range, and the player, the pairing and the controller take no other number for
// one.
#pragma once

#include <cstdint>

namespace nyro::proto {

inline constexpr std::uint32_t kLowestPin = 100000;
inline constexpr std::uint32_t kHighestPin = 999999;

constexpr bool is_pin(std::uint32_t value) { return value >= kLowestPin && value <= kHighestPin; }

}  // namespace nyro::proto
