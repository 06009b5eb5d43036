// Little-endian loads and stores for the session protocol's fixed layouts.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace nyro::proto {

template <std::integral T>
inline void store_le(std::uint8_t* out, T value) {
  using U = std::make_unsigned_t<T>;
  auto bits = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
}

template <std::integral T>
inline T load_le(const std::uint8_t* in) {
  using U = std::make_unsigned_t<T>;
  U bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bits = static_cast<U>(bits | static_cast<U>(static_cast<U>(in[i]) << (8 * i)));
  }
  return static_cast<T>(bits);
}

}  // namespace nyro::proto
