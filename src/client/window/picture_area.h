// Where the stream's picture lies in the window: as large as fits with its shape kept, centred,
// black bars on the two other sides.
#pragma once

#include <cstdint>
#include <utility>

#include "core/rect.h"

namespace nyro::client::window {

// The whole client area when any size is 0.
Rect picture_area(std::uint32_t stream_width, std::uint32_t stream_height,
                  std::uint32_t client_width, std::uint32_t client_height);

// The window's first client size: the stream's shape fitted into three quarters of the screen
// (each side of the screen counted as at least 640 × 480).
std::pair<std::uint32_t, std::uint32_t> first_client_size(std::uint32_t stream_width,
                                                          std::uint32_t stream_height,
                                                          std::uint32_t screen_width,
                                                          std::uint32_t screen_height);

}  // namespace nyro::client::window
