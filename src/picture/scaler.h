// The processor backend of Converter: libswscale, BT.709, full-range RGB and studio-range
// YCbCr.
#pragma once

#include <cstdint>
#include <memory>

#include "core/result.h"
#include "picture/fit_rect.h"
#include "picture/picture.h"

struct SwsContext;

namespace nyro::picture {

struct ScaleShape {
  PixelFormat src_format = PixelFormat::Bgra;
  std::uint32_t src_width = 0, src_height = 0;
  PixelFormat dst_format = PixelFormat::Bgra;
  std::uint32_t dst_width = 0, dst_height = 0;
  bool operator==(const ScaleShape&) const = default;
};

class Scaler {
 public:
  static Result<std::unique_ptr<Scaler>> create(const ScaleShape& shape, int threads);
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  const ScaleShape& shape() const { return shape_; }
  // Converts the src_rect part of src into the dst_rect part of dst; the rectangles have the
  // shape's sizes and lie inside their pictures.
  Status run(const Picture& src, Rect src_rect, const Picture& dst, Rect dst_rect);

 private:
  Scaler(ScaleShape shape, SwsContext* sws) : shape_(shape), sws_(sws) {}
  ScaleShape shape_;
  SwsContext* sws_;
};

}  // namespace nyro::picture
