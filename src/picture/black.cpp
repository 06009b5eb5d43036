/*
 * Writes opaque black into each plane of a picture row by row, stepping by the stride and touching
 * only each row's used bytes.
 */
#include "picture/black.h"

#include <cstring>

namespace nyro::picture {

void fill_black(const Picture& picture) {
  if (!picture) return;
  for (int i = 0; i < picture.planes(); ++i) {
    const Plane p = picture.plane(i);
    for (std::uint32_t y = 0; y < p.rows; ++y) {
      std::uint8_t* row = p.data + static_cast<std::ptrdiff_t>(p.stride) * y;
      if (picture.format() == PixelFormat::Bgra) {
        for (std::uint32_t x = 0; x < p.row; x += 4) {
          row[x] = row[x + 1] = row[x + 2] = 0;
          row[x + 3] = 255;
        }
      } else {
        // Every plane other than BGRA is filled this way: plane 0 gets 16 and every later plane
        // gets 128, so an interleaved chroma plane is covered as well.
        std::memset(row, i == 0 ? 16 : 128, p.row);
      }
    }
  }
}

}  // namespace nyro::picture
