// A rectangle of pixels (desktop, frame or texture): left and top inside, right and bottom
// outside.
#pragma once

#include <cstdint>

namespace nyro {

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;

  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

}  // namespace nyro
