// Reproducible pseudo-random bytes for tests that need frame-like payloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace nyro::test {

inline std::vector<std::uint8_t> seeded_bytes(std::size_t length, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(length);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

}  // namespace nyro::test
