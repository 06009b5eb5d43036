// Fitting one picture into another with its aspect ratio kept.
#pragma once

#include <cstdint>

#include "core/rect.h"

namespace nyro::picture {

// The largest rectangle of the source's aspect ratio centred in the destination. Any size of 0
// gives the whole destination.
Rect fit_rect(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t dst_width,
              std::uint32_t dst_height);

}  // namespace nyro::picture
