// Whether this machine decodes an HEVC stream, and in which layout: the player decodes with
// libavcodec, so the host asks the same decoder.
#pragma once

#include <cstdint>
#include <vector>

namespace nyro::host {

struct DecodeCheck {
  bool picture = false;      // a picture came out
  bool full_colour = false;  // and it kept full chroma resolution (4:4:4)
};

// Feeds the frames (the first with its parameter sets) to the HEVC decoder until a picture
// comes out, then drains it.
DecodeCheck decode_check(const std::vector<std::vector<std::uint8_t>>& frames);

}  // namespace nyro::host
