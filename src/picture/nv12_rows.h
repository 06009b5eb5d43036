// BGRA to BT.709 studio-range NV12 in plain integer arithmetic that the compiler turns into
// vector code: the host's conversion of every desktop picture, so it must be cheap.
#pragma once

#include <cstdint>

#include "picture/picture.h"

namespace nyro::picture {

// Converts rows [first_pair * 2, last_pair * 2) of `width` BGRA pixels (fourth byte ignored) at
// src into NV12 at y_plane / uv_plane; `height` clips an odd last row (it pairs with itself).
// Luma is rounded from the exact formula; chroma from the average of each 2x2 block, so an edge
// never bleeds into the neighbouring block. Pointers are at pixel (0, 0) of the area.
struct Nv12Area {
  const std::uint8_t* src = nullptr;
  int src_stride = 0;
  std::uint8_t* y_plane = nullptr;
  int y_stride = 0;
  std::uint8_t* uv_plane = nullptr;
  int uv_stride = 0;
  std::uint32_t width = 0, height = 0;
};
void bgra_to_nv12_rows(const Nv12Area& area, std::uint32_t first_pair, std::uint32_t last_pair);

}  // namespace nyro::picture
