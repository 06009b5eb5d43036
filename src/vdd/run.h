// The entry of the command word `vdd`.
#pragma once

#include <cstdint>

namespace nyro::vdd {

// Makes a `width` x `height` virtual screen, prints the screens and its modes, holds it
// `hold_seconds` and takes it away again.
void probe(std::uint32_t width, std::uint32_t height, std::uint64_t hold_seconds);

}  // namespace nyro::vdd
