/*
 * Builds and describes shared handles over one to three planes of 8-bit samples. plane_geometry
 * gives each plane's bytes per row and row count from the format and size. wrap, from_frame and
 * allocate_picture fill a Picture's plane pointers and strides, plus a keeper shared_ptr that owns
 * the memory. to_frame lends those planes to an AVFrame, giving each buffer its own heap copy of
 * the keeper, which release_keeper deletes when libavutil drops the buffer, so the pixels live
 * while any handle or frame still refers to them.
 */
#include "picture/picture.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

#include <limits>

namespace nyro::picture {
namespace {

// row is bytes of samples in one row of a plane, rows the number of rows.
struct Geometry {
  std::uint32_t row = 0, rows = 0;
};

// Chroma sizes round odd sides up: width 5, height 3 gives NV12 plane 1 three U,V pairs, so 6
// bytes by 2 rows, and Yuv420 planes 1 and 2 each 3 bytes by 2 rows. Bgra and Yuv444 ignore the
// plane index.
Geometry plane_geometry(PixelFormat format, std::uint32_t width, std::uint32_t height, int plane) {
  const std::uint32_t half_w = (width + 1) / 2, half_h = (height + 1) / 2;
  switch (format) {
    case PixelFormat::Bgra:
      return {width * 4, height};
    case PixelFormat::Nv12:
      return plane == 0 ? Geometry{width, height} : Geometry{half_w * 2, half_h};
    case PixelFormat::Yuv420:
      return plane == 0 ? Geometry{width, height} : Geometry{half_w, half_h};
    case PixelFormat::Yuv444:
      return {width, height};
  }
  // Reached only for a value outside the enumerators: an empty geometry.
  return {};
}

// Largest side we accept: keeps every byte count of a picture well inside int.
constexpr std::uint32_t kMaxSide = 16384;

// libavutil's free callback for a buffer made by to_frame: deletes that buffer's shared_ptr copy,
// dropping its share of the pixels; the data pointer is not needed.
void release_keeper(void* opaque, std::uint8_t*) {
  delete static_cast<std::shared_ptr<const void>*>(opaque);
}

}  // namespace

std::string format_name(PixelFormat format) {
  switch (format) {
    case PixelFormat::Bgra:
      return "BGRA";
    case PixelFormat::Nv12:
      return "NV12";
    case PixelFormat::Yuv420:
      return "YUV 4:2:0";
    case PixelFormat::Yuv444:
      return "YUV 4:4:4";
  }
  return "unknown";
}

int plane_count(PixelFormat format) {
  switch (format) {
    case PixelFormat::Bgra:
      return 1;
    case PixelFormat::Nv12:
      return 2;
    case PixelFormat::Yuv420:
    case PixelFormat::Yuv444:
      return 3;
  }
  return 0;
}

bool is_yuv(PixelFormat format) { return format != PixelFormat::Bgra; }

int av_pixel_format(PixelFormat format) {
  switch (format) {
    case PixelFormat::Bgra:
      return AV_PIX_FMT_BGRA;
    case PixelFormat::Nv12:
      return AV_PIX_FMT_NV12;
    case PixelFormat::Yuv420:
      return AV_PIX_FMT_YUV420P;
    case PixelFormat::Yuv444:
      return AV_PIX_FMT_YUV444P;
  }
  return AV_PIX_FMT_NONE;
}

// An index past the format's planes gives an empty Plane with null data. A negative stride is
// passed through as stored.
Plane Picture::plane(int index) const {
  if (index < 0 || index >= planes()) return {};
  const Geometry g = plane_geometry(format_, width_, height_, index);
  return Plane{planes_[index], strides_[index], g.row, g.rows};
}

Result<Picture> Picture::wrap(std::uint32_t width, std::uint32_t height, PixelFormat format,
                              const std::array<std::uint8_t*, 3>& data,
                              const std::array<int, 3>& strides,
                              std::shared_ptr<const void> keeper) {
  // At the 16384 limit a BGRA plane is 65536 bytes by 16384 rows, 2^30 bytes, which still fits
  // int.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return fail("picture size " + std::to_string(width) + "x" + std::to_string(height) +
                " out of range");
  }
  // A handle without a keeper reads as no picture (operator bool), so one is required.
  if (!keeper) return fail("picture memory without an owner");
  Picture t;
  t.width_ = width;
  t.height_ = height;
  t.format_ = format;
  for (int i = 0; i < t.planes(); ++i) {
    const Geometry g = plane_geometry(format, width, height, i);
    const auto stride = static_cast<std::int64_t>(strides[i]);
    // The stride's magnitude is tested so bottom-up rows pass; the 64-bit copy keeps negating the
    // lowest int from overflowing. Only the format's planes are checked and stored; the other
    // entries stay null and zero.
    if (data[i] == nullptr || (stride >= 0 ? stride : -stride) < static_cast<std::int64_t>(g.row)) {
      return fail(format_name(format) + " plane " + std::to_string(i) + " missing or too narrow");
    }
    t.planes_[i] = data[i];
    t.strides_[i] = strides[i];
  }
  t.keeper_ = std::move(keeper);
  return t;
}

Result<Picture> Picture::from_frame(const AVFrame& frame) {
  PixelFormat format;
  // BGR0 is taken as Bgra, and the YUVJ variants as their plain formats; the range difference is
  // not kept in the Picture.
  switch (frame.format) {
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR0:
      format = PixelFormat::Bgra;
      break;
    case AV_PIX_FMT_NV12:
      format = PixelFormat::Nv12;
      break;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      format = PixelFormat::Yuv420;
      break;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
      format = PixelFormat::Yuv444;
      break;
    default:
      return fail("pictures of pixel format " + std::to_string(frame.format) +
                  " are not supported");
  }
  if (frame.width <= 0 || frame.height <= 0) return fail("empty picture");
  // The clone adds references to the frame's buffers, so the caller may unreference or reuse its
  // own frame afterwards.
  AVFrame* copy = av_frame_clone(&frame);
  if (copy == nullptr) return fail("out of memory for a picture reference");
  std::shared_ptr<AVFrame> keeper(copy, [](AVFrame* f) { av_frame_free(&f); });
  return wrap(static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height),
              format, {copy->data[0], copy->data[1], copy->data[2]},
              {copy->linesize[0], copy->linesize[1], copy->linesize[2]}, std::move(keeper));
}

Status Picture::to_frame(AVFrame& frame) const {
  if (!keeper_) return fail("no picture");
  if (frame.buf[0] != nullptr || frame.data[0] != nullptr)
    return fail("frame already holds a picture");
  for (int i = 0; i < planes(); ++i) {
    const Plane p = plane(i);
    // The buffer covers the plane's rows from the lowest address, whatever the row order.
    std::uint8_t* base =
        p.stride >= 0 ? p.data : p.data + static_cast<std::ptrdiff_t>(p.stride) * (p.rows - 1);
    // Full strides for all rows but the last, which adds only its picture bytes: 3 rows of 200
    // bytes at stride 256 give 712.
    const std::size_t size =
        static_cast<std::size_t>(p.stride >= 0 ? p.stride : -p.stride) * (p.rows - 1) + p.row;
    auto* hold = new std::shared_ptr<const void>(keeper_);
    frame.buf[i] = av_buffer_create(base, size, release_keeper, hold, 0);
    if (frame.buf[i] == nullptr) {
      delete hold;
      // Unreferencing releases the buffers already made for earlier planes, which deletes their
      // keeper copies through release_keeper, and leaves the frame empty again.
      av_frame_unref(&frame);
      return fail("out of memory for a picture reference");
    }
    frame.data[i] = p.data;
    frame.linesize[i] = p.stride;
  }
  frame.width = static_cast<int>(width_);
  frame.height = static_cast<int>(height_);
  frame.format = av_pixel_format(format_);
  // YUV pictures are tagged studio-range BT.709, the same range and matrix the scaler is given;
  // BGRA is full-range RGB.
  if (is_yuv(format_)) {
    frame.color_range = AVCOL_RANGE_MPEG;
    frame.colorspace = AVCOL_SPC_BT709;
    frame.color_primaries = AVCOL_PRI_BT709;
    frame.color_trc = AVCOL_TRC_BT709;
  } else {
    frame.color_range = AVCOL_RANGE_JPEG;
    frame.colorspace = AVCOL_SPC_RGB;
  }
  return {};
}

Result<Picture> allocate_picture(std::uint32_t width, std::uint32_t height, PixelFormat format) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return fail("picture size " + std::to_string(width) + "x" + std::to_string(height) +
                " out of range");
  }
  constexpr std::size_t kAlign = 64;
  std::array<int, 3> strides{};
  std::array<std::size_t, 3> offsets{};
  std::size_t total = 0;
  for (int i = 0; i < plane_count(format); ++i) {
    const Geometry g = plane_geometry(format, width, height, i);
    // Each row is padded to a multiple of 64: a 100-pixel BGRA row of 400 bytes gets stride 448.
    const std::size_t stride = (g.row + kAlign - 1) / kAlign * kAlign;
    strides[i] = static_cast<int>(stride);
    // All planes sit back to back in one allocation; since every stride is a multiple of 64, so is
    // every plane offset.
    offsets[i] = total;
    total += stride * g.rows;
  }
  // Spare bytes at the end let vector code read a little past the last row.
  auto* memory = static_cast<std::uint8_t*>(av_malloc(total + kAlign));
  if (memory == nullptr) return fail("out of memory for a " + format_name(format) + " picture");
  // One keeper owns the whole block, so every plane lives and dies together.
  std::shared_ptr<std::uint8_t> keeper(memory, [](std::uint8_t* m) { av_free(m); });
  Picture t;
  t.width_ = width;
  t.height_ = height;
  t.format_ = format;
  for (int i = 0; i < plane_count(format); ++i) {
    t.planes_[i] = memory + offsets[i];
    t.strides_[i] = strides[i];
  }
  t.keeper_ = std::move(keeper);
  return t;
}

}  // namespace nyro::picture
