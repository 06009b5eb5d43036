// Fitting one picture into another with its aspect ratio kept.
#pragma once

#include <cstdint>

namespace nyro::d3d {

// A rectangle in destination pixels; right and bottom are exclusive.
struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// The largest rectangle of the source's aspect ratio centred in the destination. Any size of 0
// gives the whole destination.
Rect fit_rect(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t dst_width,
              std::uint32_t dst_height);

}  // namespace nyro::d3d
