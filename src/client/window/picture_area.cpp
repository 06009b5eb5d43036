/*
 * Places the stream's picture in the window through picture::fit_rect, and picks the window's
 * first client size from the stream's shape and the screen's size.
 */
#include "client/window/picture_area.h"

#include <algorithm>

#include "picture/fit_rect.h"

namespace nyro::client::window {

Rect picture_area(std::uint32_t stream_width, std::uint32_t stream_height,
                  std::uint32_t client_width, std::uint32_t client_height) {
  return picture::fit_rect(stream_width, stream_height, client_width, client_height);
}

std::pair<std::uint32_t, std::uint32_t> first_client_size(std::uint32_t stream_width,
                                                          std::uint32_t stream_height,
                                                          std::uint32_t screen_width,
                                                          std::uint32_t screen_height) {
  // Example: a 1920 × 1080 screen gives a box of 1440 × 810; a 320 × 240 screen counts as 640 ×
  // 480 and gives 480 × 360.
  const std::uint32_t box_w = std::max(screen_width, 640u) * 3 / 4;
  const std::uint32_t box_h = std::max(screen_height, 480u) * 3 / 4;
  if (stream_width == 0 || stream_height == 0) return {box_w, box_h};
  const Rect fitted = picture_area(stream_width, stream_height, box_w, box_h);
  // The floor of 1 keeps a very thin stream from asking for a side of 0.
  return {static_cast<std::uint32_t>(std::max(1, fitted.width())),
          static_cast<std::uint32_t>(std::max(1, fitted.height()))};
}

}  // namespace nyro::client::window
