// Where the host reads the mouse pointer's look.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace nyro::host::cursor {

struct CursorImage {
  std::uint32_t serial = 0;  // the cursor's number: a new cursor gets a new one
  std::uint16_t width = 0, height = 0;
  std::uint16_t hot_x = 0, hot_y = 0;
  std::vector<std::uint32_t> argb;  // width * height pixels, premultiplied ARGB, rows from the top
};

class CursorSource {
 public:
  virtual ~CursorSource() = default;
  // The number of the cursor shown now; it changes whenever the cursor does. Nothing when the
  // system cannot say.
  virtual std::optional<std::uint32_t> serial() = 0;
  // The cursor's picture now; nothing when the system cannot give it.
  virtual std::optional<CursorImage> image() = 0;
};

}  // namespace nyro::host::cursor
