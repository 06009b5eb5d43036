#include "host/stream/letterbox.h"

#include "picture/fit_rect.h"

namespace nyro::host::stream {

Rect letterbox(std::int64_t sw, std::int64_t sh, std::uint32_t frame_width,
               std::uint32_t frame_height) {
  // A size that is not positive counts as 0, which gives the whole frame.
  const auto size = [](std::int64_t v) {
    return v > 0 && v <= UINT32_MAX ? static_cast<std::uint32_t>(v) : std::uint32_t{0};
  };
  return picture::fit_rect(size(sw), size(sh), frame_width, frame_height);
}

}  // namespace nyro::host::stream
