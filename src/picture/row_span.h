// A band of picture rows, as the capture reads them and the conversion takes them.
#pragma once

#include <cstdint>

namespace nyro::picture {

// Rows [first, last) of a picture.
struct RowSpan {
  std::int32_t first = 0, last = 0;
  bool operator==(const RowSpan&) const = default;
};

}  // namespace nyro::picture
