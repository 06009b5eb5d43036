/*
 * Computes the centred rectangle, with the source's aspect ratio, that a source picture fills
 * inside a destination.
 */
#include "picture/fit_rect.h"

namespace nyro::picture {

Rect fit_rect(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t dst_width,
              std::uint32_t dst_height) {
  if (src_width == 0 || src_height == 0 || dst_width == 0 || dst_height == 0) {
    return Rect{0, 0, static_cast<std::int32_t>(dst_width), static_cast<std::int32_t>(dst_height)};
  }
  // Widened to 64 bits so the cross products of two 32-bit sizes cannot overflow.
  const std::uint64_t sw = src_width, sh = src_height, dw = dst_width, dh = dst_height;
  std::uint64_t width, height;
  // 1920x1080 into 1000x1000: 1080000 < 1920000, so width 1000, height 562 (truncated), top 219,
  // giving {0, 219, 1000, 781}.
  if (sh * dw < sw * dh) {  // the source is relatively wider
    width = dw;
    height = sh * dw / sw;
  } else {
    width = sw * dh / sh;
    height = dh;
  }
  // Width and height never exceed the destination, so these never go negative.
  const auto left = static_cast<std::int32_t>((dw - width) / 2);
  const auto top = static_cast<std::int32_t>((dh - height) / 2);
  return Rect{left, top, left + static_cast<std::int32_t>(width),
              top + static_cast<std::int32_t>(height)};
}

}  // namespace nyro::picture
