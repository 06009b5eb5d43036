// A stream's size, frame rate, bitrate (kbit/s) and codec: what a player asks for in its hello,
// what the host streams (derived from the first guest's hello), and what an encoder is opened for.
#pragma once

#include <cstdint>

namespace nyro::host {

struct StreamConfig {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_rate = 0;
  std::uint32_t bitrate_kbps = 0;
  bool hevc = false;
  bool full_color = false;
};

}  // namespace nyro::host
