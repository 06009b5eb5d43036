// Sizing the host's cursor to the video as it is shown: the host sends the cursor at desktop
// size, the player draws it as large as the desktop appears in its window.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "proto/messages.h"

namespace nyro::client {

// The largest side of a cursor the player makes: the largest shape the host sends at the
// largest scale. The window refuses larger images, whatever made them.
inline constexpr std::uint32_t kMaxCursorSide = 4 * proto::CursorShape::kMaxSide;

// A BGRA cursor image (not premultiplied) with its hot spot.
struct CursorImage {
  std::uint32_t width = 0, height = 0;
  std::uint32_t hot_x = 0, hot_y = 0;
  std::vector<std::uint8_t> bgra;  // width × height × 4
};

// The width the video takes in a client area of cw × ch when a sw × sh stream is fitted into it
// keeping its shape (cw itself when any size is 0).
std::uint32_t displayed_video_width(std::uint32_t cw, std::uint32_t ch, std::uint32_t sw,
                                    std::uint32_t sh);

// The cursor's size and hot spot at the scale displayed width / span (kept within 0.4 to 4.0),
// each side at least 8 pixels and at most kMaxCursorSide.
struct CursorSize {
  std::uint32_t width, height, hot_x, hot_y;
};
CursorSize scaled_cursor_size(std::uint32_t width, std::uint32_t height, std::uint32_t hot_x,
                              std::uint32_t hot_y, std::uint32_t displayed_width,
                              std::uint32_t span);

// Bilinear resampling that weights colour by alpha, so transparent pixels lend no colour.
std::vector<std::uint8_t> resample_bgra(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t new_width,
                                        std::uint32_t new_height);

}  // namespace nyro::client
