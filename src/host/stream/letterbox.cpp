#include "host/stream/letterbox.h"

namespace nyro::host::stream {

apps::Rect letterbox(std::int64_t sw, std::int64_t sh, std::uint32_t frame_width,
                     std::uint32_t frame_height) {
  const std::int64_t W = frame_width, H = frame_height;
  std::int64_t cw = W, ch = H;
  if (sw > 0 && sh > 0 && W > 0 && H > 0) {
    if (sw * H <= sh * W) {
      cw = sw * H / sh;
      ch = H;
    } else {
      cw = W;
      ch = sh * W / sw;
    }
  }
  const auto left = static_cast<std::int32_t>((W - cw) / 2);
  const auto top = static_cast<std::int32_t>((H - ch) / 2);
  return apps::Rect{left, top, left + static_cast<std::int32_t>(cw),
                    top + static_cast<std::int32_t>(ch)};
}

}  // namespace nyro::host::stream
