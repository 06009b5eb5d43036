// Whether this device decodes full-colour (4:4:4) HEVC: a test decode of a few frames with the
// player's own HEVC decoder.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace nyro::client::video {

// Picture layout numbers as the probe lines print them.
inline constexpr std::uint32_t kLayoutFullColour = 100;      // 8-bit 4:4:4 ("AYUV")
inline constexpr std::uint32_t kLayout420 = 103;             // 8-bit 4:2:0 ("NV12")
inline constexpr std::uint32_t kLayout420Deep = 104;         // 10-bit 4:2:0 ("P010")
inline constexpr std::uint32_t kLayout422 = 107;             // 4:2:2 ("YUY2")
inline constexpr std::uint32_t kLayoutFullColourDeep = 101;  // 10-bit 4:4:4 ("Y410")

// The layout number of a libavutil pixel format; 0 for none of the above.
std::uint32_t layout_number(int av_format);

struct ProbeResult {
  bool picture = false;
  std::uint32_t layout = 0;
};

// Feeds the frames in order (the first with its parameter sets) until a picture comes out, then
// drains the decoder. With `verbose` every step is told through `line`. A failing set-up gives
// "decode test failed: {error}".
Result<ProbeResult> decode_probe(const std::vector<std::vector<std::uint8_t>>& frames, bool verbose,
                                 const std::function<void(std::string_view)>& line = {});

// The built-in sample: one 256 × 144 full-colour HEVC access unit (delimiter, parameter sets
// and one IDR slice).
std::span<const std::uint8_t> probe_stream();

// True only when the sample decodes to a full-colour picture.
bool full_chroma_supported();

}  // namespace nyro::client::video
