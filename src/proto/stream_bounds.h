// The bounds the host holds a player's asks to, in one table: the stream a hello asks for (size,
// frame rate, bitrate) and the bitrate a rate request asks for. Bitrates are in kbit/s.
#pragma once

#include <algorithm>
#include <cstdint>

namespace nyro::proto {

// A closed range of unsigned values.
struct Bounds {
  std::uint32_t low = 0;
  std::uint32_t high = 0;

  constexpr std::uint32_t clamp(std::uint32_t value) const { return std::clamp(value, low, high); }
};

namespace stream_bounds {

// A hello's size is first raised to at least this width and height,
inline constexpr std::uint32_t kMinAskedWidth = 320;
inline constexpr std::uint32_t kMinAskedHeight = 240;
// then fitted into the codec's box keeping its shape,
inline constexpr std::uint32_t kH264MaxWidth = 4096;
inline constexpr std::uint32_t kH264MaxHeight = 2160;
inline constexpr std::uint32_t kHevcMaxWidth = 8192;
inline constexpr std::uint32_t kHevcMaxHeight = 4320;
// and each side made even and at least this.
inline constexpr std::uint32_t kMinSide = 64;

// Frames per second a hello may ask for.
inline constexpr Bounds kFrameRate{15, 240};

// The highest bitrate anything may ask for.
inline constexpr std::uint32_t kMaxKbps = 300000;
// The bitrate a stream is started with, from a hello.
inline constexpr Bounds kHelloKbps{1000, kMaxKbps};
// The bitrate a running stream is lowered to, from a rate request. Its floor lies below the
// hello's on purpose: a stream is never started that thin, but a struggling network may take it
// there.
inline constexpr Bounds kRateRequestKbps{500, kMaxKbps};

}  // namespace stream_bounds
}  // namespace nyro::proto
