// Exact bytes of the RGB to YCbCr conversions, and the way back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "picture/black.h"
#include "picture/converter.h"
#include "picture/full_colour.h"

namespace nyro::picture {
namespace {

// One input colour together with the bytes every conversion of it must give.
struct Colour {
  std::uint8_t r, g, b;
  std::uint8_t y, u, v;  // BT.709 studio range, rounded to the nearest
};

// Worked out from Y = 0.2126 R + 0.7152 G + 0.0722 B, U = (B - Y) / 1.8556, V = (R - Y) / 1.5748,
// bytes 16 + 219 Y, 128 + 224 U, 128 + 224 V.
const Colour kColours[] = {
    {255, 255, 255, 235, 128, 128},  // white
    {0, 0, 0, 16, 128, 128},         // black
    {255, 0, 0, 63, 102, 240},       // red
    {0, 255, 0, 173, 42, 26},        // green
    {0, 0, 255, 32, 240, 118},       // blue
    {128, 128, 128, 126, 128, 128},  // grey
    {64, 64, 64, 71, 128, 128},      // dark grey
    {200, 100, 50, 117, 96, 174},    // mid tones with fractions near one half
    {30, 144, 255, 126, 188, 73},   {180, 20, 90, 67, 143, 195}, {17, 201, 133, 151, 117, 50},
};

Picture solid_bgra(std::uint32_t w, std::uint32_t h, const Colour& c) {
  auto t = allocate_picture(w, h, PixelFormat::Bgra);
  EXPECT_TRUE(t.ok());
  const Plane p = t->plane(0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Bgra stores each pixel as blue, green, red, alpha in memory, so red goes to byte 2.
      std::uint8_t* px = p.data + y * p.stride + x * 4;
      px[0] = c.b;
      px[1] = c.g;
      px[2] = c.r;
      px[3] = 255;
    }
  }
  return *t;
}

// Every sample of a plane, as (x, y) -> value, must equal the wanted one.
void expect_plane(const Plane& p, std::uint32_t step, std::uint32_t offset, std::uint8_t want,
                  const std::string& what) {
  // Every mismatch is counted, but only the first three are reported, so a wholly wrong plane does
  // not flood the output.
  int wrong = 0;
  for (std::uint32_t y = 0; y < p.rows; ++y) {
    // x starts at offset and steps by step within the row's bytes. With step 2 and offset 1 it
    // visits bytes 1, 3, 5, the V samples of interleaved NV12 chroma.
    for (std::uint32_t x = offset; x < p.row; x += step) {
      const std::uint8_t got = p.data[y * p.stride + x];
      if (got != want && wrong++ < 3) {
        ADD_FAILURE() << what << " at byte " << x << " row " << y << ": " << int(got)
                      << " != " << int(want);
      }
    }
  }
}

TEST(Colour, ToNv12GivesExactBytesAtEveryThreadCount) {
  // One thread and three threads must give the same bytes, so splitting the rows among workers may
  // change nothing.
  for (int threads : {1, 3}) {
    for (const Colour& c : kColours) {
      SCOPED_TRACE(::testing::Message() << "threads " << threads << " rgb " << int(c.r) << ","
                                        << int(c.g) << "," << int(c.b));
      auto conv = Converter::create(64, 48, 64, 48, kRgbFullRange, kYcbcr709Studio, threads);
      ASSERT_TRUE(conv.ok()) << conv.error();
      auto out = allocate_picture(64, 48, PixelFormat::Nv12);
      ASSERT_TRUE(out.ok());
      ASSERT_TRUE(conv->convert(solid_bgra(64, 48, c), *out).ok());
      expect_plane(out->plane(0), 1, 0, c.y, "Y");
      // Plane 1 of NV12 interleaves the chroma: U sits at even bytes and V at odd ones.
      expect_plane(out->plane(1), 2, 0, c.u, "U");
      expect_plane(out->plane(1), 2, 1, c.v, "V");
    }
  }
}

// Every pixel of a picture of random colours against the formula in floating point: luma per
// pixel, chroma from the mean of its 2x2 block. Odd sizes take every tail of the row loops.
TEST(Colour, ToNv12OfRandomPicturesIsWithinOneOfTheFormula) {
  // 1920x1080 is a full screen. 37x21 has an unpaired last column and row. 2x2 is a single chroma
  // block.
  for (auto size : {std::pair{1920u, 1080u}, std::pair{37u, 21u}, std::pair{2u, 2u}}) {
    const std::uint32_t w = size.first, h = size.second;
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    auto src = allocate_picture(w, h, PixelFormat::Bgra);
    auto out = allocate_picture(w, h, PixelFormat::Nv12);
    ASSERT_TRUE(src.ok() && out.ok());
    const Plane in = src->plane(0);
    // Seeding with the area makes the noise repeatable for each size. The fill covers all four
    // bytes, alpha included.
    std::srand(w * h);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < in.row; ++x) {
        in.data[y * in.stride + x] = static_cast<std::uint8_t>(std::rand());
      }
    }
    auto conv = Converter::create(w, h, w, h, kRgbFullRange, kYcbcr709Studio, 1);
    ASSERT_TRUE(conv.ok());
    ASSERT_TRUE(conv->convert(*src, *out).ok());
    auto rgb = [&](std::uint32_t x, std::uint32_t y, int channel) {
      // Coordinates are clamped to the last column and row, so on 37x21 the block at x = 36
      // averages pixel 36 twice with itself. Channel 0 (red) reads byte 2 and channel 2 (blue)
      // reads byte 0.
      return in.data[std::min(y, h - 1) * in.stride + std::min(x, w - 1) * 4 + (2 - channel)] /
             255.0;
    };
    const Plane py = out->plane(0), puv = out->plane(1);
    int worst = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const double l = 0.2126 * rgb(x, y, 0) + 0.7152 * rgb(x, y, 1) + 0.0722 * rgb(x, y, 2);
        worst = std::max(worst, std::abs(py.data[y * py.stride + x] -
                                         static_cast<int>(std::lround(16 + 219 * l))));
        // Chroma is checked once per 2x2 block, at its top-left pixel.
        if (x % 2 != 0 || y % 2 != 0) continue;
        double m[3] = {};
        for (int c = 0; c < 3; ++c) {
          m[c] = (rgb(x, y, c) + rgb(x + 1, y, c) + rgb(x, y + 1, c) + rgb(x + 1, y + 1, c)) / 4;
        }
        const double ml = 0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2];
        const int u = static_cast<int>(std::lround(128 + 224 * (m[2] - ml) / 1.8556));
        const int v = static_cast<int>(std::lround(128 + 224 * (m[0] - ml) / 1.5748));
        // The block's chroma row is y / 2, and x is even, so U is byte x and V is byte x + 1.
        // Pixel (6, 4), for example, reads row 2, bytes 6 and 7.
        worst = std::max(worst, std::abs(puv.data[(y / 2) * puv.stride + x] - u));
        worst = std::max(worst, std::abs(puv.data[(y / 2) * puv.stride + x + 1] - v));
      }
    }
    // One step of slack, because the converter's arithmetic need not round exactly like the
    // floating-point formula.
    EXPECT_LE(worst, 1);
  }
}

TEST(Colour, FullColourGivesExactBytes) {
  const FullColour full(2);
  for (const Colour& c : kColours) {
    SCOPED_TRACE(::testing::Message() << "rgb " << int(c.r) << "," << int(c.g) << "," << int(c.b));
    // In 4:4:4 all three planes are full size, so each is checked byte by byte with step 1.
    auto out = allocate_picture(37, 21, PixelFormat::Yuv444);
    ASSERT_TRUE(out.ok());
    full.convert(solid_bgra(37, 21, c), *out, 37, 21);
    expect_plane(out->plane(0), 1, 0, c.y, "Y");
    expect_plane(out->plane(1), 1, 0, c.u, "U");
    expect_plane(out->plane(2), 1, 0, c.v, "V");
  }
}

TEST(Colour, FullColourTouchesOnlyTheAskedArea) {
  const FullColour full(1);
  auto out = allocate_picture(8, 8, PixelFormat::Yuv444);
  ASSERT_TRUE(out.ok());
  for (int i = 0; i < 3; ++i) {
    const Plane p = out->plane(i);
    // The output is filled with 7 first, so any byte the conversion writes outside the asked area
    // shows up.
    for (std::uint32_t y = 0; y < p.rows; ++y) std::fill_n(p.data + y * p.stride, p.row, 7);
  }
  full.convert(solid_bgra(4, 4, kColours[0]), *out, 100, 100);  // cut to 4x4
  // Columns 0 and 3 lie inside the 4x4 area and turn white's 235. Column 4 of row 0 and column 0
  // of row 4 lie just outside and must keep 7.
  EXPECT_EQ(out->plane(0).data[0], 235);
  EXPECT_EQ(out->plane(0).data[3], 235);
  EXPECT_EQ(out->plane(0).data[4], 7);
  EXPECT_EQ(out->plane(0).data[4 * out->plane(0).stride], 7);
}

// Eight vertical bars of the classic test pattern, each 8 pixels wide.
Picture colour_bars(std::uint32_t w, std::uint32_t h) {
  struct Rgb {
    std::uint8_t r, g, b;
  };
  const Rgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  auto t = allocate_picture(w, h, PixelFormat::Bgra);
  EXPECT_TRUE(t.ok());
  const Plane p = t->plane(0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // x / 8 picks the bar and % 8 wraps the pattern, so at width 64 each of the eight bars
      // appears once.
      const Rgb& c = bars[(x / 8) % 8];
      std::uint8_t* px = p.data + y * p.stride + x * 4;
      px[0] = c.b;
      px[1] = c.g;
      px[2] = c.r;
      px[3] = 255;
    }
  }
  return *t;
}

TEST(Colour, BarsRoundTripThroughNv12WithinTwo) {
  const std::uint32_t w = 64, h = 32;
  // Each bar is 8 pixels wide, so a 2-pixel chroma block never straddles two bars and subsampling
  // mixes no colours. The slack of 2 covers rounding once each way.
  Picture bars = colour_bars(w, h);
  auto nv12 = allocate_picture(w, h, PixelFormat::Nv12);
  auto back = allocate_picture(w, h, PixelFormat::Bgra);
  ASSERT_TRUE(nv12.ok() && back.ok());
  auto to_yuv = Converter::create(w, h, w, h, kRgbFullRange, kYcbcr709Studio, 2);
  auto to_rgb = Converter::create(w, h, w, h, kYcbcr709Studio, kRgbFullRange, 2);
  ASSERT_TRUE(to_yuv.ok() && to_rgb.ok());
  ASSERT_TRUE(to_yuv->convert(bars, *nv12).ok());
  ASSERT_TRUE(to_rgb->convert(*nv12, *back).ok());
  int worst = 0;
  const Plane a = bars.plane(0), b = back->plane(0);
  for (std::uint32_t y = 0; y < h; ++y) {
    // x runs over all w * 4 bytes, so alpha must also come back as 255.
    for (std::uint32_t x = 0; x < w * 4; ++x) {
      worst =
          std::max(worst, std::abs(int(a.data[y * a.stride + x]) - int(b.data[y * b.stride + x])));
    }
  }
  EXPECT_LE(worst, 2);
}

TEST(Colour, BlackFillGivesStudioBlack) {
  for (PixelFormat f : {PixelFormat::Nv12, PixelFormat::Yuv420, PixelFormat::Yuv444}) {
    SCOPED_TRACE(format_name(f));
    auto t = allocate_picture(6, 4, f);
    ASSERT_TRUE(t.ok());
    for (int i = 0; i < t->planes(); ++i) {
      const Plane p = t->plane(i);
      // Zeroing every plane first means a plane that fill_black skipped reads 0 instead of 16 or
      // 128.
      for (std::uint32_t y = 0; y < p.rows; ++y) std::fill_n(p.data + y * p.stride, p.row, 0);
    }
    fill_black(*t);
    expect_plane(t->plane(0), 1, 0, 16, "Y");
    // Planes from 1 on are chroma whatever the format: one interleaved plane for NV12, two for the
    // planar formats.
    for (int i = 1; i < t->planes(); ++i) expect_plane(t->plane(i), 1, 0, 128, "chroma");
  }
  // RGB pictures become opaque black: blue, green, red 0 and alpha 255.
  auto rgb = allocate_picture(4, 4, PixelFormat::Bgra);
  ASSERT_TRUE(rgb.ok());
  fill_black(*rgb);
  for (int channel = 0; channel < 4; ++channel) {
    // Step 4 from offset channel reads one channel of every pixel: blue, green and red must be 0,
    // alpha 255.
    expect_plane(rgb->plane(0), 4, channel, channel == 3 ? 255 : 0, "BGRA");
  }
}

}  // namespace
}  // namespace nyro::picture
