// Opaque black in a picture's own samples.
#pragma once

#include "d3d/texture.h"

namespace nyro::d3d {

// Fills the picture with black: studio-range Y 16, U and V 128 for YCbCr pictures; blue, green,
// red 0 and alpha 255 for BGRA.
void fill_black(const Texture& picture);

}  // namespace nyro::d3d
