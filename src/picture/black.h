// Opaque black in a picture's own samples.
#pragma once

#include "picture/picture.h"

namespace nyro::picture {

// Fills the picture with black: studio-range Y 16, U and V 128 for YCbCr pictures; blue, green,
// red 0 and alpha 255 for BGRA.
void fill_black(const Picture& picture);

}  // namespace nyro::picture
