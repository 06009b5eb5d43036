/*
 * Sizes the host's cursor to the video as it is shown in the window, then redraws its pixels at
 * that size. displayed_video_width gives the width of the fitted video. scaled_cursor_size divides
 * that width by the host's span to get a clamped scale, then derives the new sides and hot spot.
 * resample_bgra draws the image at the new size with bilinear taps, weighting colour by alpha.
 */
#include "client/receive/cursor_scale.h"

#include <algorithm>
#include <cmath>

namespace nyro::client {

std::uint32_t displayed_video_width(std::uint32_t cw, std::uint32_t ch, std::uint32_t sw,
                                    std::uint32_t sh) {
  if (cw == 0 || ch == 0 || sw == 0 || sh == 0) return cw;
  // The products are compared in 64 bits, so no division is needed. When a ≤ b, height limits the
  // fit: 1440×1080 in a 1920×1080 area gives 1440·1080 ≤ 1920·1080, so the width is 1440.
  // Otherwise the video fills the width.
  std::uint64_t a = std::uint64_t{sw} * ch;
  std::uint64_t b = std::uint64_t{cw} * sh;
  if (a <= b) return static_cast<std::uint32_t>(a / sh);
  return cw;
}

CursorSize scaled_cursor_size(std::uint32_t width, std::uint32_t height, std::uint32_t hot_x,
                              std::uint32_t hot_y, std::uint32_t displayed_width,
                              std::uint32_t span) {
  // A shown width of 960 with a span of 1920 gives a scale of 0.5. A 32×32 cursor then becomes
  // 16×16, and a hot spot at (10,4) becomes (5,2).
  double scale = span == 0 ? 1.0 : static_cast<double>(displayed_width) / span;
  scale = std::clamp(scale, 0.4, 4.0);
  auto side = [&](std::uint32_t v) {
    const auto scaled = static_cast<std::uint32_t>(std::lround(v * scale));
    // The max keeps the upper bound at least 8, so std::clamp always gets ordered bounds.
    return std::clamp<std::uint32_t>(scaled, 8, std::max<std::uint32_t>(8, kMaxCursorSide));
  };
  CursorSize out{side(width), side(height), 0, 0};
  // The hot spot moves by the ratio of new side to old side and is truncated; a zero old side
  // gives 0.
  auto hot = [](std::uint32_t h, std::uint32_t n, std::uint32_t d) -> std::uint32_t {
    if (d == 0) return 0;
    double v = static_cast<double>(h) * n / d;
    return v <= 0 ? 0 : static_cast<std::uint32_t>(v);
  };
  out.hot_x = hot(hot_x, out.width, width);
  out.hot_y = hot(hot_y, out.height, height);
  return out;
}

namespace {

struct Tap {
  std::uint32_t lo, hi;
  double frac;
};

Tap tap(std::uint32_t dst, std::uint32_t src_size, std::uint32_t dst_size) {
  // Maps the centre of destination pixel dst into source coordinates. Halving 4 pixels to 2 puts
  // dst 0 at 0.5, so it blends source pixels 0 and 1 with frac 0.5. Clamping lo and hi to the last
  // pixel keeps edge taps in range.
  double pos = (dst + 0.5) * src_size / dst_size - 0.5;
  if (pos < 0) pos = 0;
  auto lo = static_cast<std::uint32_t>(pos);
  double frac = pos - lo;
  std::uint32_t last = src_size - 1;
  return Tap{std::min(lo, last), std::min(lo + 1, last), frac};
}

std::uint8_t clamp_byte(double v) {
  // The negated test also sends NaN to 0.
  if (!(v > 0)) return 0;
  if (v > 255) return 255;
  return static_cast<std::uint8_t>(v);
}

}  // namespace

std::vector<std::uint8_t> resample_bgra(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t new_width,
                                        std::uint32_t new_height) {
  std::vector<std::uint8_t> out(std::size_t{new_width} * new_height * 4, 0);
  // An empty source, or a buffer shorter than width × height × 4, gives a fully transparent image
  // of the new size.
  if (width == 0 || height == 0 || bgra.size() < std::size_t{width} * height * 4) return out;
  auto px = [&](std::uint32_t x, std::uint32_t y) {
    return &bgra[(std::size_t{y} * width + x) * 4];
  };
  for (std::uint32_t y = 0; y < new_height; ++y) {
    Tap ty = tap(y, height, new_height);
    for (std::uint32_t x = 0; x < new_width; ++x) {
      Tap tx = tap(x, width, new_width);
      const std::uint8_t* corners[4] = {px(tx.lo, ty.lo), px(tx.hi, ty.lo), px(tx.lo, ty.hi),
                                        px(tx.hi, ty.hi)};
      double weights[4] = {(1 - tx.frac) * (1 - ty.frac), tx.frac * (1 - ty.frac),
                           (1 - tx.frac) * ty.frac, tx.frac * ty.frac};
      double alpha = 0;
      double colour[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        double a = corners[k][3];
        alpha += weights[k] * a;
        // Colour is premultiplied by alpha before it is weighted and divided back out below, so a
        // transparent neighbour adds no colour.
        for (int c = 0; c < 3; ++c) colour[c] += weights[k] * (corners[k][c] * a / 255.0);
      }
      std::uint8_t* o = &out[(std::size_t{y} * new_width + x) * 4];
      // A pixel with no alpha at all is written as transparent black.
      for (int c = 0; c < 3; ++c) o[c] = alpha > 0 ? clamp_byte(colour[c] / alpha * 255.0) : 0;
      o[3] = clamp_byte(alpha);
    }
  }
  return out;
}

}  // namespace nyro::client
