// A picture in memory: one, two or three planes of 8-bit samples, shared by handle.
//
// A Picture is a cheap handle: copies refer to the same pixels, and the pixels live as long as
// the last handle (or the last AVFrame that was given them). The memory may be our own
// allocation, a decoder's AVFrame, or any buffer a producer wraps (a shared-memory screen image),
// so capture, encoder input and decoder output pass pictures along without copying them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"

struct AVFrame;

namespace nyro::picture {

enum class PixelFormat : std::uint8_t {
  Bgra,    // one plane, 4 bytes per pixel: blue, green, red, alpha (desktop pictures)
  Nv12,    // 4:2:0, Y plane then one plane of interleaved U, V at half width and height
  Yuv420,  // 4:2:0, three planes Y, U, V (U and V at half width and height)
  Yuv444,  // 4:4:4, three planes Y, U, V at full size (full-colour video)
};

std::string format_name(PixelFormat format);
int plane_count(PixelFormat format);
// Whether the format holds YCbCr samples (else RGB).
bool is_yuv(PixelFormat format);
// The matching libavutil pixel format (an AVPixelFormat value).
int av_pixel_format(PixelFormat format);

struct Plane {
  std::uint8_t* data = nullptr;
  int stride = 0;         // bytes from one row to the next
  std::uint32_t row = 0;  // bytes of picture in one row
  std::uint32_t rows = 0;
};

class Picture {
 public:
  Picture() = default;  // no picture

  // Refers to pixels owned by someone else; keeper holds them alive while any handle (or an
  // AVFrame made by to_frame) still refers to them. Strides may be negative (bottom-up rows).
  static Result<Picture> wrap(std::uint32_t width, std::uint32_t height, PixelFormat format,
                              const std::array<std::uint8_t*, 3>& data,
                              const std::array<int, 3>& strides,
                              std::shared_ptr<const void> keeper);
  // Refers to a decoded picture's planes without copying (the frame's buffers are referenced).
  // Supported pixel formats: BGRA/BGR0, NV12, YUV420P/YUVJ420P, YUV444P/YUVJ444P.
  static Result<Picture> from_frame(const AVFrame& frame);

  explicit operator bool() const { return keeper_ != nullptr; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  PixelFormat format() const { return format_; }
  int planes() const { return plane_count(format_); }
  Plane plane(int index) const;
  // True when both handles refer to the same pixels.
  bool same_pixels(const Picture& other) const { return planes_[0] == other.planes_[0]; }

  // Points frame at these pixels (width, height, pixel format, data, linesize, buffers) without
  // copying; the frame keeps them alive until it is unreferenced. The frame must be empty.
  Status to_frame(AVFrame& frame) const;

 private:
  friend Result<Picture> allocate_picture(std::uint32_t, std::uint32_t, PixelFormat);
  std::uint32_t width_ = 0, height_ = 0;
  PixelFormat format_ = PixelFormat::Bgra;
  std::array<std::uint8_t*, 3> planes_{};
  std::array<int, 3> strides_{};
  std::shared_ptr<const void> keeper_;
};

// New pixels of our own, rows aligned for vector code, contents undefined.
Result<Picture> allocate_picture(std::uint32_t width, std::uint32_t height, PixelFormat format);

}  // namespace nyro::picture
