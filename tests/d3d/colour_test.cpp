// Exact bytes of the RGB to YCbCr conversions, and the way back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "d3d/device.h"
#include "d3d/full_colour.h"
#include "d3d/nv12_clear.h"
#include "d3d/video_converter.h"

namespace nyro::d3d {
namespace {

// An RGB input with the exact YUV bytes expected for it. Worked example for red: Y = 0.2126 gives
// 16 + 46.56, rounded to 63. U = -0.2126 / 1.8556 = -0.1146 gives 128 - 25.66, rounded to 102. V =
// 0.7874 / 1.5748 = 0.5 gives 128 + 112 = 240.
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

// Fills a CPU texture with one colour in B, G, R, A byte order, with opaque alpha. Each row starts
// at y * stride, because the stride may be wider than w * 4.
Texture solid_bgra(std::uint32_t w, std::uint32_t h, const Colour& c) {
  auto t = allocate_texture(w, h, PixelFormat::Bgra);
  // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
  // void.
  EXPECT_TRUE(t.ok());
  const Plane p = t->plane(0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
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
  // Every wrong sample is counted, but only the first three are reported.
  int wrong = 0;
  for (std::uint32_t y = 0; y < p.rows; ++y) {
    // Step and offset pick out interleaved samples. In NV12 the chroma plane holds U at even bytes
    // and V at odd ones, so a step of 2 with offset 0 or 1 reads one of them. p.row is the used
    // bytes of a row, not the stride.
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
  // One and three threads must give the same bytes.
  for (int threads : {1, 3}) {
    auto pair = create_device(threads);
    ASSERT_TRUE(pair.ok());
    for (const Colour& c : kColours) {
      SCOPED_TRACE(::testing::Message() << "threads " << threads << " rgb " << int(c.r) << ","
                                        << int(c.g) << "," << int(c.b));
      // A new converter for each colour, from full-range RGB to BT.709 studio range, with input
      // and output the same size.
      auto conv = VideoConverter::create(pair->device, pair->context, 64, 48, 64, 48, 60,
                                         kRgbFullRange, kYcbcr709Studio);
      ASSERT_TRUE(conv.ok()) << conv.error();
      auto out = create_texture(pair->device, 64, 48, PixelFormat::Nv12);
      ASSERT_TRUE(out.ok());
      auto in = conv->input_view(solid_bgra(64, 48, c));
      auto ov = conv->output_view(*out);
      ASSERT_TRUE(in.ok() && ov.ok());
      ASSERT_TRUE(conv->blt(*in, *ov).ok());
      // Y has one byte per pixel. The NV12 chroma plane is then read twice, once for U and once
      // for V.
      expect_plane(out->plane(0), 1, 0, c.y, "Y");
      expect_plane(out->plane(1), 2, 0, c.u, "U");
      expect_plane(out->plane(1), 2, 1, c.v, "V");
    }
  }
}

TEST(Colour, FullColourGivesExactBytes) {
  auto pair = create_device(2);
  ASSERT_TRUE(pair.ok());
  auto full = FullColour::create(pair->device);
  ASSERT_TRUE(full.ok());
  for (const Colour& c : kColours) {
    SCOPED_TRACE(::testing::Message() << "rgb " << int(c.r) << "," << int(c.g) << "," << int(c.b));
    // Odd sizes are used, 37 by 21. Yuv444 keeps three full planes, so every plane is checked at
    // step 1.
    auto out = create_texture(pair->device, 37, 21, PixelFormat::Yuv444);
    ASSERT_TRUE(out.ok());
    full->convert(pair->context, solid_bgra(37, 21, c), *out, 37, 21);
    expect_plane(out->plane(0), 1, 0, c.y, "Y");
    expect_plane(out->plane(1), 1, 0, c.u, "U");
    expect_plane(out->plane(2), 1, 0, c.v, "V");
  }
}

TEST(Colour, FullColourTouchesOnlyTheAskedArea) {
  auto pair = create_device(1);
  ASSERT_TRUE(pair.ok());
  auto full = FullColour::create(pair->device);
  auto out = create_texture(pair->device, 8, 8, PixelFormat::Yuv444);
  ASSERT_TRUE(full.ok() && out.ok());
  // Fills all three planes with 7 as a marker, so bytes the conversion never wrote can be told
  // apart.
  for (int i = 0; i < 3; ++i) {
    const Plane p = out->plane(i);
    for (std::uint32_t y = 0; y < p.rows; ++y) std::fill_n(p.data + y * p.stride, p.row, 7);
  }
  full->convert(pair->context, solid_bgra(4, 4, kColours[0]), *out, 100, 100);  // cut to 4x4
  // Bytes 0 and 3 of row 0 lie inside the 4 by 4 area and must be white's Y of 235. Byte 4 of row
  // 0 and the first byte of row 4 lie just outside it and must keep the marker.
  EXPECT_EQ(out->plane(0).data[0], 235);
  EXPECT_EQ(out->plane(0).data[3], 235);
  EXPECT_EQ(out->plane(0).data[4], 7);
  EXPECT_EQ(out->plane(0).data[4 * out->plane(0).stride], 7);
}

// Eight vertical bars of the classic test pattern, each 8 pixels wide.
Texture colour_bars(std::uint32_t w, std::uint32_t h) {
  struct Rgb {
    std::uint8_t r, g, b;
  };
  const Rgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  auto t = allocate_texture(w, h, PixelFormat::Bgra);
  EXPECT_TRUE(t.ok());
  const Plane p = t->plane(0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // The bar is chosen by x / 8 mod 8, so a width of 64 shows each bar once and wider textures
      // repeat them.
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
  auto pair = create_device(2);
  ASSERT_TRUE(pair.ok());
  const std::uint32_t w = 64, h = 32;
  Texture bars = colour_bars(w, h);
  auto nv12 = create_texture(pair->device, w, h, PixelFormat::Nv12);
  auto back = create_texture(pair->device, w, h, PixelFormat::Bgra);
  ASSERT_TRUE(nv12.ok() && back.ok());
  auto to_yuv = VideoConverter::create(pair->device, pair->context, w, h, w, h, 60, kRgbFullRange,
                                       kYcbcr709Studio);
  auto to_rgb = VideoConverter::create(pair->device, pair->context, w, h, w, h, 60, kYcbcr709Studio,
                                       kRgbFullRange);
  ASSERT_TRUE(to_yuv.ok() && to_rgb.ok());
  // The views are dereferenced without checking them first.
  ASSERT_TRUE(to_yuv->blt(*to_yuv->input_view(bars), *to_yuv->output_view(*nv12)).ok());
  ASSERT_TRUE(to_rgb->blt(*to_rgb->input_view(*nv12), *to_rgb->output_view(*back)).ok());
  int worst = 0;
  const Plane a = bars.plane(0), b = back->plane(0);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Compares every byte of each row, alpha included, and keeps the largest difference.
    for (std::uint32_t x = 0; x < w * 4; ++x) {
      worst =
          std::max(worst, std::abs(int(a.data[y * a.stride + x]) - int(b.data[y * b.stride + x])));
    }
  }
  EXPECT_LE(worst, 2);
}

TEST(Colour, ClearGivesStudioBlack) {
  auto pair = create_device(1);
  ASSERT_TRUE(pair.ok());
  for (PixelFormat f : {PixelFormat::Nv12, PixelFormat::Yuv420, PixelFormat::Yuv444}) {
    SCOPED_TRACE(format_name(f));
    auto t = create_texture(pair->device, 6, 4, f);
    ASSERT_TRUE(t.ok());
    for (int i = 0; i < t->planes(); ++i) {
      const Plane p = t->plane(i);
      // Zeroes every plane first, so the values checked afterwards can only have come from the
      // clear.
      for (std::uint32_t y = 0; y < p.rows; ++y) std::fill_n(p.data + y * p.stride, p.row, 0);
    }
    auto clear = Nv12Clear::create(*t);
    ASSERT_TRUE(clear.ok());
    clear->clear(pair->context);
    // Studio black follows from the formula with R = G = B = 0: Y = 16 + 0 and U = V = 128 + 0.
    expect_plane(t->plane(0), 1, 0, 16, "Y");
    // planes() gives the plane count for each format, so every chroma plane is checked whether the
    // format has one or two.
    for (int i = 1; i < t->planes(); ++i) expect_plane(t->plane(i), 1, 0, 128, "chroma");
  }
  auto rgb = create_texture(pair->device, 4, 4, PixelFormat::Bgra);
  ASSERT_TRUE(rgb.ok());
  // Nv12Clear::create must refuse a BGRA texture.
  EXPECT_FALSE(Nv12Clear::create(*rgb).ok());
}

}  // namespace
}  // namespace nyro::d3d
