// Milliseconds per 1920x1080 desktop picture for the host's conversions: BGRA to NV12 at the
// same size and scaled to 1280x720, BGRA to 4:4:4 (scaling step plus full-colour step), each on
// one thread and on the thread count the pipeline uses.
//
//   bench_convert [frames per measurement, default 120]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "picture/converter.h"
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
    std::printf("%-36s threads %d  %7.2f ms/frame  (%6.0f frames/s)\n", what, threads, ms,
                1000.0 / ms);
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
  run(1, frames, src);
  if (default_threads() != 1) run(default_threads(), frames, src);
  return 0;
}
