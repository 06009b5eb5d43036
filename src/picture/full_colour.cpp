#include "picture/full_colour.h"

#include <algorithm>
#include <cmath>

namespace nyro::picture {
namespace {

// Written by hand rather than with libswscale: the bytes are fixed by the formula in the header
// (BT.709 weights, studio scaling, rounding to the nearest), and libswscale's own fixed-point
// tables land one step off for about one colour in a hundred. Fixed point with 24 fraction bits
// keeps every 8-bit input within 1/40000 of the exact value. The sums run in unsigned 32-bit
// arithmetic: the negative weights wrap, and every final value (at most 241 << 24) fits.
constexpr int kShift = 24;
constexpr double kOne = 1 << kShift;
constexpr double kR = 0.2126, kG = 0.7152, kB = 0.0722;

struct Weights {
  std::uint32_t r, g, b, offset;
};

Weights weights(double r, double g, double b, double offset) {
  auto fixed = [](double v) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::llround(v * kOne)));
  };
  return {fixed(r), fixed(g), fixed(b), fixed(offset + 0.5)};
}

struct Matrix {
  Weights y, u, v;
};

const Matrix& matrix() {
  static const Matrix m = [] {
    const double ys = 219.0 / 255.0, us = 224.0 / 255.0 / 1.8556, vs = 224.0 / 255.0 / 1.5748;
    return Matrix{weights(ys * kR, ys * kG, ys * kB, 16),
                  weights(-us * kR, -us * kG, us * (1 - kB), 128),
                  weights(vs * (1 - kR), -vs * kG, -vs * kB, 128)};
  }();
  return m;
}

inline std::uint8_t apply(const Weights& w, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint8_t>((w.r * r + w.g * g + w.b * b + w.offset) >> kShift);
}

}  // namespace

FullColour::FullColour(int threads)
    : workers_(std::make_unique<RowWorkers>(threads > 0 ? threads : default_threads())) {
  matrix();
}

void FullColour::convert(const Picture& source, const Picture& target, std::uint32_t width,
                         std::uint32_t height) const {
  if (!source || !target || source.format() != PixelFormat::Bgra ||
      target.format() != PixelFormat::Yuv444) {
    return;
  }
  width = std::min({width, source.width(), target.width()});
  height = std::min({height, source.height(), target.height()});
  const Matrix& m = matrix();
  const Plane in = source.plane(0), py = target.plane(0), pu = target.plane(1),
              pv = target.plane(2);
  workers_->run(height, 16, [&](std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t row = first; row < last; ++row) {
      const std::uint8_t* s = in.data + static_cast<std::ptrdiff_t>(in.stride) * row;
      std::uint8_t* y = py.data + static_cast<std::ptrdiff_t>(py.stride) * row;
      std::uint8_t* u = pu.data + static_cast<std::ptrdiff_t>(pu.stride) * row;
      std::uint8_t* v = pv.data + static_cast<std::ptrdiff_t>(pv.stride) * row;
      for (std::uint32_t x = 0; x < width; ++x, s += 4) {
        const std::uint32_t b = s[0], g = s[1], r = s[2];
        y[x] = apply(m.y, r, g, b);
        u[x] = apply(m.u, r, g, b);
        v[x] = apply(m.v, r, g, b);
      }
    }
  });
}

}  // namespace nyro::picture
