/*
 * Checks once at creation that the picture exists and is YCbCr; clear then fills it with black
 * through fill_black, ignoring the context.
 */
#include "d3d/nv12_clear.h"

#include "d3d/black.h"

namespace nyro::d3d {

Result<Nv12Clear> Nv12Clear::create(const Texture& target) {
  if (!target) return fail("clear views of a missing picture");
  if (!is_yuv(target.format())) {
    return fail("clear views need a YCbCr picture, not " + format_name(target.format()));
  }
  return Nv12Clear(target);
}

// The context is unused because the fill runs on the processor.
void Nv12Clear::clear(const Context&) const { fill_black(target_); }

}  // namespace nyro::d3d
