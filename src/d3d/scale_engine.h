// The processor backend of VideoConverter: libswscale, BT.709, full-range RGB and studio-range
// YCbCr.
#pragma once

#include <cstdint>
#include <memory>

#include "core/result.h"
#include "d3d/fit_rect.h"
#include "d3d/texture.h"

struct SwsContext;

namespace nyro::d3d {

struct ScaleShape {
  PixelFormat src_format = PixelFormat::Bgra;
  std::uint32_t src_width = 0, src_height = 0;
  PixelFormat dst_format = PixelFormat::Bgra;
  std::uint32_t dst_width = 0, dst_height = 0;
  bool operator==(const ScaleShape&) const = default;
};

class ScaleEngine {
 public:
  static Result<std::unique_ptr<ScaleEngine>> create(const ScaleShape& shape, int threads);
  ~ScaleEngine();
  ScaleEngine(const ScaleEngine&) = delete;
  ScaleEngine& operator=(const ScaleEngine&) = delete;

  const ScaleShape& shape() const { return shape_; }
  // Converts the src_rect part of src into the dst_rect part of dst; the rectangles have the
  // shape's sizes and lie inside their pictures.
  Status run(const Texture& src, Rect src_rect, const Texture& dst, Rect dst_rect);

 private:
  ScaleEngine(ScaleShape shape, SwsContext* sws) : shape_(shape), sws_(sws) {}
  ScaleShape shape_;
  SwsContext* sws_;
};

}  // namespace nyro::d3d
