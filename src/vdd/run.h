// The virtual-screen diagnostic's entry point.
#pragma once

#include <cstdint>

namespace nyro::vdd {

void probe(std::uint32_t width, std::uint32_t height, std::uint64_t hold_seconds);

}  // namespace nyro::vdd
