/*
 * Maps a guest's pointer position, given as 0..65535 across the video frame, back to desktop
 * pixels. Each axis is clamped into the content rectangle inside the frame, then scaled linearly
 * onto the source area. It also gives the width of the whole frame in desktop pixels.
 */
#include <algorithm>

#include "host/stream/shared.h"

namespace nyro::host::stream {
namespace {

// One axis of to_screen: a 0..65535 position across the frame to a desktop coordinate.
std::int32_t axis_to_screen(std::int32_t pos, std::uint32_t frame_size, std::int32_t content_lo,
                            std::int32_t content_hi, std::int32_t source_lo,
                            std::int32_t source_hi) {
  const std::int64_t clamped = std::clamp<std::int64_t>(pos, 0, 65535);
  // Example: frame_size 1920 and pos 32768 give p = 960. A position in the black bars is pulled to
  // the nearest content edge.
  std::int64_t p = static_cast<std::int64_t>(frame_size) * clamped / 65535;
  if (p < content_lo) p = content_lo;
  // content_hi is exclusive, so the last content pixel is content_hi - 1.
  if (p >= content_hi) p = static_cast<std::int64_t>(content_hi) - 1;
  const std::int64_t span = std::max<std::int64_t>(std::int64_t{content_hi} - content_lo, 1);
  // Example: content 240..1680 over source 0..2560 maps p = 960 to (960 - 240) * 2560 / 1440 =
  // 1280.
  return static_cast<std::int32_t>(source_lo +
                                   (std::int64_t{source_hi} - source_lo) * (p - content_lo) / span);
}

}  // namespace

std::optional<std::pair<std::int32_t, std::int32_t>> Mapping::to_screen(std::int32_t x,
                                                                        std::int32_t y) const {
  // An unset mapping, or an empty frame or content rectangle, gives no position.
  if (!valid || frame_width == 0 || frame_height == 0) return std::nullopt;
  if (content_right <= content_left || content_bottom <= content_top) return std::nullopt;
  return std::pair{
      axis_to_screen(x, frame_width, content_left, content_right, source_left, source_right),
      axis_to_screen(y, frame_height, content_top, content_bottom, source_top, source_bottom)};
}

std::int64_t Mapping::frame_in_screen_pixels() const {
  const std::int64_t span = std::max<std::int64_t>(std::int64_t{content_right} - content_left, 1);
  // Scales the frame width by source width over content width. Example: a frame of 1920, content
  // 1440 wide and a source 2560 wide give 3413.
  const std::int64_t pixels =
      std::int64_t{frame_width} * (std::int64_t{source_right} - source_left) / span;
  return std::max<std::int64_t>(pixels, 0);
}

}  // namespace nyro::host::stream
