// Clearing a video picture to studio-range black: Y 16, U and V 128 (never zero bytes).
#pragma once

#include "core/result.h"
#include "d3d/device.h"
#include "d3d/texture.h"

namespace nyro::d3d {

class Nv12Clear {
 public:
  // Views of a YCbCr picture (NV12, Yuv420 or Yuv444) for clearing it.
  static Result<Nv12Clear> create(const Texture& target);
  void clear(const Context& context) const;

 private:
  explicit Nv12Clear(Texture target) : target_(std::move(target)) {}
  Texture target_;
};

}  // namespace nyro::d3d
