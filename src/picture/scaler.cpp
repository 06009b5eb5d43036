/*
 * Wraps a libswscale context set up once for one source and destination shape and reused for each
 * frame. create sets sizes, formats, ranges and flags as AVOptions, initialises, then forces the
 * BT.709 matrix on both sides. run lends both pictures to temporary AVFrames cropped to rectangles
 * and lets sws_scale_frame write into the destination's pixels.
 */
#include "picture/scaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace nyro::picture {
namespace {

// av_strerror writes a terminated message into the zeroed buffer, which becomes the returned
// string.
std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Points frame at the rect part of picture.
Status frame_of(const Picture& picture, Rect rect, AVFrame& frame) {
  // After to_frame, each plane pointer moves to the rectangle's top-left. 4:2:0 chroma halves the
  // coordinates, NV12 chroma takes 2 bytes per U,V pair and BGRA 4 per pixel. For left 10 and top
  // 6 on NV12, plane 1 moves 3 rows plus 10 bytes.
  if (auto s = picture.to_frame(frame); !s) return s;
  for (int i = 0; i < picture.planes(); ++i) {
    const bool chroma = i > 0 && picture.format() != PixelFormat::Yuv444;
    const std::ptrdiff_t x = chroma ? rect.left / 2 : rect.left;
    const std::ptrdiff_t y = chroma ? rect.top / 2 : rect.top;
    std::ptrdiff_t bytes_per_pixel = 1;
    if (picture.format() == PixelFormat::Bgra) bytes_per_pixel = 4;
    if (chroma && picture.format() == PixelFormat::Nv12) bytes_per_pixel = 2;
    frame.data[i] += y * frame.linesize[i] + x * bytes_per_pixel;
  }
  frame.width = rect.width();
  frame.height = rect.height();
  return {};
}

}  // namespace

Result<std::unique_ptr<Scaler>> Scaler::create(const ScaleShape& shape, int threads) {
  SwsContext* sws = sws_alloc_context();
  if (sws == nullptr) return fail("out of memory for a scaler");
  const bool src_yuv = is_yuv(shape.src_format), dst_yuv = is_yuv(shape.dst_format);
  av_opt_set_int(sws, "srcw", shape.src_width, 0);
  av_opt_set_int(sws, "srch", shape.src_height, 0);
  av_opt_set_int(sws, "src_format", av_pixel_format(shape.src_format), 0);
  av_opt_set_int(sws, "dstw", shape.dst_width, 0);
  av_opt_set_int(sws, "dsth", shape.dst_height, 0);
  av_opt_set_int(sws, "dst_format", av_pixel_format(shape.dst_format), 0);
  // Range 0 is limited and 1 full: YUV sides studio range, RGB sides full, matching the tags
  // to_frame writes.
  av_opt_set_int(sws, "src_range", src_yuv ? 0 : 1, 0);
  av_opt_set_int(sws, "dst_range", dst_yuv ? 0 : 1, 0);
  // Without a change of size only the colours change: point sampling keeps the chroma of each
  // 2x2 block to itself instead of blending it into the neighbours, so sharp colour edges (text,
  // bars) survive the trip through 4:2:0.
  const bool same_size = shape.src_width == shape.dst_width && shape.src_height == shape.dst_height;
  const int flags = (same_size ? SWS_POINT : SWS_BILINEAR) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
  av_opt_set_int(sws, "sws_flags", flags, 0);
  av_opt_set_int(sws, "threads", threads, 0);
  if (int rc = sws_init_context(sws, nullptr, nullptr); rc < 0) {
    sws_freeContext(sws);
    return fail("scaler set-up: " + av_text(rc));
  }
  // libswscale takes BT.601 unless told: both sides use the BT.709 matrix.
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // Brightness 0 with contrast and saturation of 1 << 16 (1.0 in 16.16 fixed point) leave the
  // picture otherwise unchanged.
  if (sws_setColorspaceDetails(sws, bt709, src_yuv ? 0 : 1, bt709, dst_yuv ? 0 : 1, 0, 1 << 16,
                               1 << 16) < 0) {
    sws_freeContext(sws);
    return fail("scaler set-up: the BT.709 colour matrix was refused");
  }
  return std::unique_ptr<Scaler>(new Scaler(shape, sws));
}

Scaler::~Scaler() { sws_freeContext(sws_); }

Status Scaler::run(const Picture& src, Rect src_rect, const Picture& dst, Rect dst_rect) {
  // Both frames are freed on every return; freeing unreferences the buffers to_frame made,
  // dropping their keeper copies.
  const FramePtr in(av_frame_alloc()), out(av_frame_alloc());
  if (in == nullptr || out == nullptr) return fail("out of memory for a picture");
  if (auto s = frame_of(src, src_rect, *in); !s) return s;
  if (auto s = frame_of(dst, dst_rect, *out); !s) return s;
  if (int rc = sws_scale_frame(sws_, out.get(), in.get()); rc < 0) {
    return fail("scaling failed: " + av_text(rc));
  }
  return {};
}

}  // namespace nyro::picture
