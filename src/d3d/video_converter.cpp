/*
 * Converts pictures between BGRA in full-range RGB and YCbCr in studio-range BT.709, scaling with
 * a ScaleEngine. create fixes the sizes and colour spaces, input_view and output_view check
 * pictures against them, and the rectangle setters choose the part read and written. blt checks
 * its views again, clips and aligns both rectangles, blacks out the output where the destination
 * leaves a margin, and runs an engine that is rebuilt only when the conversion's shape changes.
 */
#include "d3d/video_converter.h"

#include <algorithm>

#include "d3d/black.h"
#include "d3d/scale_engine.h"

namespace nyro::d3d {
namespace {

// Only these two spaces are accepted, so every format pairs with exactly one space.
bool space_known(std::uint32_t space) { return space == kRgbFullRange || space == kYcbcr709Studio; }

bool format_fits(PixelFormat format, std::uint32_t space) {
  // YCbCr formats need the studio space and all others need full-range RGB.
  return is_yuv(format) == (space == kYcbcr709Studio);
}

bool subsampled(PixelFormat format) {
  return format == PixelFormat::Nv12 || format == PixelFormat::Yuv420;
}

// Clips rect to the picture; an empty rectangle stands for the whole picture.
Rect effective(Rect rect, std::uint32_t width, std::uint32_t height) {
  const Rect whole{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  // A rectangle that is still empty after clipping is not widened. For example, left 3000 and
  // right 4000 on a width of 1920 both clamp to 1920 and give width 0, which blt then leaves
  // black.
  if (rect.width() <= 0 || rect.height() <= 0) return whole;
  rect.left = std::clamp(rect.left, 0, whole.right);
  rect.right = std::clamp(rect.right, 0, whole.right);
  rect.top = std::clamp(rect.top, 0, whole.bottom);
  rect.bottom = std::clamp(rect.bottom, 0, whole.bottom);
  return rect;
}

// Chroma of 4:2:0 pictures covers 2x2 pixels: rectangles start on even pixels.
Rect even_start(Rect rect, PixelFormat format) {
  if (subsampled(format)) {
    // Only the start moves, so the rectangle grows by one pixel. For example, left 3 and right 9
    // become left 2 and right 9.
    rect.left &= ~1;
    rect.top &= ~1;
  }
  return rect;
}

}  // namespace

Result<VideoConverter> VideoConverter::create(const Device& device, const Context&,
                                              std::uint32_t in_width, std::uint32_t in_height,
                                              std::uint32_t out_width, std::uint32_t out_height,
                                              std::uint32_t fps, std::uint32_t in_space,
                                              std::uint32_t out_space) {
  if (in_width == 0 || in_height == 0 || out_width == 0 || out_height == 0) {
    return fail("video converter of an empty size");
  }
  if (!space_known(in_space) || !space_known(out_space)) {
    // The message names whichever space is unknown, preferring the input's.
    return fail("unsupported colour space " +
                std::to_string(space_known(in_space) ? out_space : in_space));
  }
  VideoConverter c;
  c.threads_ = device.threads();
  c.in_width_ = in_width;
  c.in_height_ = in_height;
  c.out_width_ = out_width;
  c.out_height_ = out_height;
  // A rate of 0 is stored as 1.
  c.fps_ = fps == 0 ? 1 : fps;
  c.in_space_ = in_space;
  c.out_space_ = out_space;
  return c;
}

VideoConverter::VideoConverter(VideoConverter&&) noexcept = default;
VideoConverter& VideoConverter::operator=(VideoConverter&&) noexcept = default;
VideoConverter::~VideoConverter() = default;

Result<InputView> VideoConverter::input_view(const Texture& texture,
                                             std::uint32_t array_slice) const {
  if (!texture) return fail("input view of a missing picture");
  if (array_slice != 0) return fail("input view: no array slice " + std::to_string(array_slice));
  if (!format_fits(texture.format(), in_space_)) {
    return fail("input view: " + format_name(texture.format()) +
                " does not match the input colour space");
  }
  if (texture.width() != in_width_ || texture.height() != in_height_) {
    return fail("input view: picture size differs from the converter's input size");
  }
  return InputView{texture};
}

Result<OutputView> VideoConverter::output_view(const Texture& texture) const {
  if (!texture) return fail("output view of a missing picture");
  if (!format_fits(texture.format(), out_space_)) {
    return fail("output view: " + format_name(texture.format()) +
                " does not match the output colour space");
  }
  if (texture.width() != out_width_ || texture.height() != out_height_) {
    return fail("output view: picture size differs from the converter's output size");
  }
  return OutputView{texture};
}

void VideoConverter::set_source_rect(Rect rect) { source_ = rect; }
void VideoConverter::set_dest_rect(Rect rect) { dest_ = rect; }

Status VideoConverter::blt(const InputView& input, const OutputView& output) {
  const Texture& src = input.texture;
  const Texture& dst = output.texture;
  if (!src || !dst) return fail("conversion of a missing picture");
  // Views carry only a texture, so they are checked again here against this converter's sizes and
  // spaces.
  if (src.width() != in_width_ || src.height() != in_height_ || dst.width() != out_width_ ||
      dst.height() != out_height_ || !format_fits(src.format(), in_space_) ||
      !format_fits(dst.format(), out_space_)) {
    return fail("views do not belong to this converter");
  }
  const Rect src_rect = even_start(effective(source_, in_width_, in_height_), src.format());
  const Rect dst_rect = even_start(effective(dest_, out_width_, out_height_), dst.format());
  const bool covers = dst_rect == Rect{0, 0, static_cast<std::int32_t>(out_width_),
                                       static_cast<std::int32_t>(out_height_)};
  // Blacking out the whole output before scaling leaves black only in the margin around dst_rect.
  if (!covers) fill_black(dst);
  // An empty source or destination still leaves the output black, and the call succeeds.
  if (src_rect.width() <= 0 || src_rect.height() <= 0 || dst_rect.width() <= 0 ||
      dst_rect.height() <= 0) {
    return {};
  }
  const ScaleShape shape{src.format(),
                         static_cast<std::uint32_t>(src_rect.width()),
                         static_cast<std::uint32_t>(src_rect.height()),
                         dst.format(),
                         static_cast<std::uint32_t>(dst_rect.width()),
                         static_cast<std::uint32_t>(dst_rect.height())};
  // The engine is reused while the formats and the sizes of both rectangles stay the same. Any
  // change rebuilds it, and a failed rebuild leaves no engine.
  if (!engine_ || !(engine_->shape() == shape)) {
    engine_.reset();
    auto made = ScaleEngine::create(shape, threads_);
    if (!made) return made.take_error();
    engine_ = std::move(*made);
  }
  return engine_->run(src, src_rect, dst, dst_rect);
}

}  // namespace nyro::d3d
