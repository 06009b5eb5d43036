// Milliseconds per 1920x1080 desktop picture for the host's conversions: BGRA to NV12 at the
// same size and scaled to 1280x720 beside libswscale doing the same (BT.709, studio range, the
// flags the host used with it), BGRA to 4:4:4 (scaling step plus full-colour step), each on one
// thread and on the thread count the pipeline uses; and the conversion's worst difference from
// the exact formula over a table of colours.
//
//   bench_convert [frames per measurement, default 120]
extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "picture/converter.h"

extern "C" {
#include <libavutil/opt.h>
}
#include "picture/full_colour.h"
#include "picture/parallel_rows.h"

using namespace nyro::picture;

namespace {

Picture desktop(std::uint32_t w, std::uint32_t h) {
  // Something like a desktop: gradients and hard edges, so no path sees only flat colour.
  auto t = allocate_picture(w, h, PixelFormat::Bgra);
  if (!t) std::exit(1);
  const Plane p = t->plane(0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.data + static_cast<std::size_t>(y) * p.stride + x * 4;
      px[0] = static_cast<std::uint8_t>(x * 255 / w);
      px[1] = static_cast<std::uint8_t>(y * 255 / h);
      px[2] = static_cast<std::uint8_t>(((x / 32) ^ (y / 32)) & 1 ? 230 : 20);
      px[3] = 255;
    }
  }
  return *t;
}

double ms_per_frame(int frames, const std::function<void()>& step) {
  step();  // warm up: scaler set-up, first touch of the pages
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) step();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  return took.count() / frames;
}

void must(const nyro::Status& s) {
  if (!s) {
    std::fprintf(stderr, "bench_convert: %s\n", s.error().c_str());
    std::exit(1);
  }
}

// libswscale as the host used it for the same work: point sampling without a change of size,
// bilinear with one, accurate rounding, full chroma interpolation, the BT.709 matrix both ways.
double swscale_ms(int frames, int threads, const Picture& src, std::uint32_t ow, std::uint32_t oh) {
  const int flags =
      (ow == src.width() ? SWS_POINT : SWS_BILINEAR) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
  SwsContext* sws = sws_alloc_context();
  av_opt_set_int(sws, "srcw", src.width(), 0);
  av_opt_set_int(sws, "srch", src.height(), 0);
  av_opt_set_int(sws, "src_format", av_pixel_format(PixelFormat::Bgra), 0);
  av_opt_set_int(sws, "dstw", ow, 0);
  av_opt_set_int(sws, "dsth", oh, 0);
  av_opt_set_int(sws, "dst_format", av_pixel_format(PixelFormat::Nv12), 0);
  av_opt_set_int(sws, "src_range", 1, 0);
  av_opt_set_int(sws, "dst_range", 0, 0);
  av_opt_set_int(sws, "sws_flags", flags, 0);
  av_opt_set_int(sws, "threads", threads, 0);
  if (sws_init_context(sws, nullptr, nullptr) < 0) std::exit(1);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  auto out = allocate_picture(ow, oh, PixelFormat::Nv12);
  if (!out) std::exit(1);
  const Plane in = src.plane(0), y = out->plane(0), uv = out->plane(1);
  const std::uint8_t* const src_planes[] = {in.data};
  const int src_strides[] = {in.stride};
  std::uint8_t* const dst_planes[] = {y.data, uv.data};
  const int dst_strides[] = {y.stride, uv.stride};
  const double ms = ms_per_frame(frames, [&] {
    sws_scale(sws, src_planes, src_strides, 0, static_cast<int>(src.height()), dst_planes,
              dst_strides);
  });
  sws_freeContext(sws);
  return ms;
}

// The worst difference of any Y, U or V byte from the formula over flat pictures of each colour.
int colour_table_error() {
  struct Rgb {
    int r, g, b;
  };
  const Rgb table[] = {{255, 255, 255}, {0, 0, 0},       {255, 0, 0},   {0, 255, 0},
                       {0, 0, 255},     {128, 128, 128}, {64, 64, 64},  {200, 100, 50},
                       {30, 144, 255},  {180, 20, 90},   {17, 201, 133}};
  int worst = 0;
  for (const Rgb& c : table) {
    auto src = allocate_picture(64, 48, PixelFormat::Bgra);
    auto out = allocate_picture(64, 48, PixelFormat::Nv12);
    auto conv = Converter::create(64, 48, 64, 48, kRgbFullRange, kYcbcr709Studio, 1);
    if (!src || !out || !conv) std::exit(1);
    const Plane p = src->plane(0);
    for (std::uint32_t y = 0; y < p.rows; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        std::uint8_t* px = p.data + y * p.stride + x * 4;
        px[0] = static_cast<std::uint8_t>(c.b);
        px[1] = static_cast<std::uint8_t>(c.g);
        px[2] = static_cast<std::uint8_t>(c.r);
        px[3] = 255;
      }
    }
    must(conv->convert(*src, *out));
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const int want[3] = {static_cast<int>(std::lround(16 + 219 * l)),
                         static_cast<int>(std::lround(128 + 224 * (b - l) / 1.8556)),
                         static_cast<int>(std::lround(128 + 224 * (r - l) / 1.5748))};
    const int got[3] = {out->plane(0).data[0], out->plane(1).data[0], out->plane(1).data[1]};
    for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
  }
  return worst;
}

void run(int threads, int frames, const Picture& src) {
  const FullColour colour(threads);
  auto measure = [&](const char* what, std::uint32_t ow, std::uint32_t oh, bool full) {
    auto conv = Converter::create(1920, 1080, ow, oh, kRgbFullRange,
                                  full ? kRgbFullRange : kYcbcr709Studio, threads);
    if (!conv) std::exit(1);
    auto out = allocate_picture(ow, oh, full ? PixelFormat::Bgra : PixelFormat::Nv12);
    auto yuv444 = allocate_picture(ow, oh, PixelFormat::Yuv444);
    if (!out || !yuv444) std::exit(1);
    const double ms = ms_per_frame(frames, [&] {
      must(conv->convert(src, *out));
      if (full) colour.convert(*out, *yuv444, ow, oh);
    });
    std::printf("%-36s threads %d  %7.2f ms/frame  (%6.0f frames/s)", what, threads, ms,
                1000.0 / ms);
    if (!full) {
      const double reference = swscale_ms(frames, threads, src, ow, oh);
      std::printf("   libswscale %7.2f ms/frame, %.1fx faster", reference, reference / ms);
    }
    std::printf("\n");
  };
  measure("BGRA 1920x1080 -> NV12 1920x1080", 1920, 1080, false);
  measure("BGRA 1920x1080 -> NV12 1280x720", 1280, 720, false);
  measure("BGRA 1920x1080 -> 4:4:4 1920x1080", 1920, 1080, true);

  // The full-colour step alone, for a stream the size of the screen.
  auto yuv444 = allocate_picture(1920, 1080, PixelFormat::Yuv444);
  if (!yuv444) std::exit(1);
  const double ms = ms_per_frame(frames, [&] { colour.convert(src, *yuv444, 1920, 1080); });
  std::printf("%-36s threads %d  %7.2f ms/frame  (%6.0f frames/s)\n",
              "  of which the full-colour step", threads, ms, 1000.0 / ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
  const Picture src = desktop(1920, 1080);
  std::printf("pipeline thread count: %d\n", default_threads());
  std::printf("colour table: worst difference from the exact BT.709 studio-range bytes: %d\n",
              colour_table_error());
  run(1, frames, src);
  if (default_threads() != 1) run(default_threads(), frames, src);
  return 0;
}
