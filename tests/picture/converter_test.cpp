// Scaling, letterboxing and the checks on what a converter is handed.
#include <gtest/gtest.h>
#include <libyuv/scale.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "picture/converter.h"
#include "picture/fit_rect.h"
#include "picture/row_gate.h"

namespace nyro::picture {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

// Paints a BGRA picture: colour_at(x, y) for each pixel.
template <class F>
Picture paint(std::uint32_t w, std::uint32_t h, F colour_at) {
  auto t = allocate_picture(w, h, PixelFormat::Bgra);
  EXPECT_TRUE(t.ok());
  const Plane p = t->plane(0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb c = colour_at(x, y);
      std::uint8_t* px = p.data + y * p.stride + x * 4;
      px[0] = c.b;
      px[1] = c.g;
      px[2] = c.r;
      px[3] = 255;
    }
  }
  return *t;
}

std::uint8_t at(const Picture& t, int plane, std::uint32_t x, std::uint32_t y) {
  const Plane p = t.plane(plane);
  return p.data[y * p.stride + x];
}

const Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0};

class Scale : public ::testing::Test {
 protected:
  Converter converter(std::uint32_t iw, std::uint32_t ih, std::uint32_t ow, std::uint32_t oh,
                      std::uint32_t in_space, std::uint32_t out_space) {
    auto c = Converter::create(iw, ih, ow, oh, in_space, out_space, 2);
    EXPECT_TRUE(c.ok()) << c.error();
    return std::move(c).value();
  }
  Picture blank(std::uint32_t w, std::uint32_t h, PixelFormat f) {
    auto t = allocate_picture(w, h, f);
    EXPECT_TRUE(t.ok());
    return *t;
  }
  Rect conv_source_{};
  static void convert(Converter& c, const Picture& in, const Picture& out) {
    auto s = c.convert(in, out);
    ASSERT_TRUE(s.ok()) << s.error();
  }
};

TEST_F(Scale, DownscaleKeepsGeometryAndColours) {
  auto c = converter(1920, 1080, 1280, 720, kRgbFullRange, kYcbcr709Studio);
  Picture in =
      paint(1920, 1080, [](std::uint32_t x, std::uint32_t) { return x < 960 ? kRed : kBlue; });
  Picture out = blank(1280, 720, PixelFormat::Nv12);
  convert(c, in, out);
  for (std::uint32_t y : {0u, 360u, 719u}) {
    EXPECT_EQ(at(out, 0, 0, y), 63);  // red
    EXPECT_EQ(at(out, 0, 620, y), 63);
    EXPECT_EQ(at(out, 0, 660, y), 32);  // blue
    EXPECT_EQ(at(out, 0, 1279, y), 32);
  }
  EXPECT_EQ(at(out, 1, 2 * 100, 180), 102);  // red's U, V
  EXPECT_EQ(at(out, 1, 2 * 100 + 1, 180), 240);
  EXPECT_EQ(at(out, 1, 2 * 600, 359), 240);  // blue's U, V
  EXPECT_EQ(at(out, 1, 2 * 600 + 1, 359), 118);
}

TEST_F(Scale, LetterboxFillsTheBarsWithStudioBlack) {
  auto c = converter(1920, 1080, 1280, 1024, kRgbFullRange, kYcbcr709Studio);
  c.set_dest_rect(fit_rect(1920, 1080, 1280, 1024));  // (0, 152, 1280, 872)
  Picture in = paint(1920, 1080, [](std::uint32_t, std::uint32_t) { return kGreen; });
  Picture out = blank(1280, 1024, PixelFormat::Nv12);
  convert(c, in, out);
  for (std::uint32_t y : {0u, 151u, 872u, 1023u}) {
    EXPECT_EQ(at(out, 0, 640, y), 16) << y;
    EXPECT_EQ(at(out, 1, 640, y / 2), 128) << y;
    EXPECT_EQ(at(out, 1, 641, y / 2), 128) << y;
  }
  for (std::uint32_t y : {152u, 500u, 871u}) EXPECT_EQ(at(out, 0, 640, y), 173) << y;
  EXPECT_EQ(at(out, 1, 640, 250), 42);
  EXPECT_EQ(at(out, 1, 641, 250), 26);

  // Back to the whole picture: no bars.
  c.set_dest_rect(Rect{});
  convert(c, in, out);
  EXPECT_EQ(at(out, 0, 640, 0), 173);
}

TEST_F(Scale, SourceRectShowsOnlyThatPart) {
  auto c = converter(1920, 1080, 640, 360, kRgbFullRange, kYcbcr709Studio);
  c.set_source_rect(Rect{0, 0, 960, 540});
  Picture in = paint(1920, 1080, [](std::uint32_t x, std::uint32_t y) {
    return x < 960 && y < 540 ? kGreen : kRed;
  });
  Picture out = blank(640, 360, PixelFormat::Nv12);
  convert(c, in, out);
  for (std::uint32_t y : {0u, 180u, 359u}) {
    for (std::uint32_t x : {0u, 320u, 639u}) EXPECT_EQ(at(out, 0, x, y), 173) << x << "," << y;
  }
}

TEST_F(Scale, DecodedPictureToTheWindowWithBars) {
  // The player's path: a decoded 4:2:0 picture into a taller window, black bars in RGB.
  auto c = converter(1280, 720, 1920, 1200, kYcbcr709Studio, kRgbFullRange);
  c.set_dest_rect(fit_rect(1280, 720, 1920, 1200));  // (0, 60, 1920, 1140)
  Picture in = blank(1280, 720, PixelFormat::Yuv420);
  const std::uint8_t yuv[3] = {63, 102, 240};  // red
  for (int i = 0; i < 3; ++i) {
    const Plane p = in.plane(i);
    for (std::uint32_t y = 0; y < p.rows; ++y) std::fill_n(p.data + y * p.stride, p.row, yuv[i]);
  }
  Picture out = blank(1920, 1200, PixelFormat::Bgra);
  convert(c, in, out);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = out.plane(0).data + y * out.plane(0).stride + x * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(960, 0), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(960, 59), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(960, 1140), (std::array<int, 4>{0, 0, 0, 255}));
  const auto red = pixel(960, 600);
  EXPECT_LE(red[0], 2);  // blue
  EXPECT_LE(red[1], 2);  // green
  EXPECT_GE(red[2], 253);
}

TEST_F(Scale, PicturesAndSpacesAreChecked) {
  EXPECT_FALSE(Converter::create(64, 64, 64, 64, 7, kYcbcr709Studio).ok());
  EXPECT_FALSE(Converter::create(0, 64, 64, 64, kRgbFullRange, kYcbcr709Studio).ok());
  EXPECT_FALSE(Converter::create(8, 8, 8, 8, kRgbFullRange, kRgbFullRange, -1).ok());
  auto c = converter(64, 32, 32, 16, kRgbFullRange, kYcbcr709Studio);
  const Picture bgra = blank(64, 32, PixelFormat::Bgra);
  const Picture nv12 = blank(32, 16, PixelFormat::Nv12);
  EXPECT_TRUE(c.convert(bgra, nv12).ok());
  struct Case {
    const char* what;
    Picture src, dst;
  };
  const Case refused[] = {
      {"YCbCr into an RGB input", blank(64, 32, PixelFormat::Nv12), nv12},
      {"input of the wrong size", blank(32, 32, PixelFormat::Bgra), nv12},
      {"no input", Picture{}, nv12},
      {"RGB out of a YCbCr output", bgra, blank(32, 16, PixelFormat::Bgra)},
      {"output of the wrong size", bgra, blank(64, 32, PixelFormat::Nv12)},
      {"no output", bgra, Picture{}},
  };
  for (const Case& r : refused) EXPECT_FALSE(c.convert(r.src, r.dst).ok()) << r.what;
}

// Converting only the changed rows into a picture that holds the earlier conversion gives the
// very bytes of a whole conversion, where rows map one to one and where they do not.
TEST_F(Scale, ChangedRowsGiveTheWholeConversion) {
  struct Case {
    const char* what;
    std::uint32_t iw, ih, ow, oh;
    Rect source;
    std::vector<RowSpan> changed;
    Rect dest{};
  };
  const Case cases[] = {
      {"first row", 64, 36, 64, 36, {}, {{0, 1}}},
      {"odd rows in the middle", 64, 36, 64, 36, {}, {{5, 6}, {20, 23}}},
      {"last rows", 64, 36, 64, 36, {}, {{34, 36}}},
      {"odd size, its last row", 63, 35, 63, 35, {}, {{34, 35}}},
      {"overlapping and beyond the picture", 64, 36, 64, 36, {}, {{3, 9}, {7, 12}, {30, 90}}},
      {"source rectangle", 70, 50, 64, 36, Rect{2, 10, 66, 46}, {{0, 11}, {27, 28}, {45, 50}}},
      {"scaled", 64, 36, 32, 18, {}, {{7, 9}}},
      // Bands of many row pairs are shared among the converter's workers.
      {"many rows", 64, 200, 64, 200, {}, {{3, 171}, {180, 200}}},
      {"every row", 64, 200, 64, 200, {}, {{0, 200}}},
      {"many rows, scaled", 64, 200, 32, 100, {}, {{1, 150}}},
      // Scaled in bands, where only the bands holding changed rows are worked again.
      {"a few rows in bands", 192, 216, 128, 144, {}, {{100, 104}}},
      {"a few rows in bands, letterbox", 192, 216, 128, 200, {}, {{100, 104}}, {0, 28, 128, 172}},
  };
  for (const Case& c : cases) {
    auto conv = converter(c.iw, c.ih, c.ow, c.oh, kRgbFullRange, kYcbcr709Studio);
    conv.set_source_rect(c.source);
    conv.set_dest_rect(c.dest);
    auto before = paint(c.iw, c.ih, [](std::uint32_t x, std::uint32_t y) {
      return Rgb{static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 13),
                 static_cast<std::uint8_t>(x * y)};
    });
    auto changed_row = [&](std::uint32_t y) {
      for (const RowSpan& r : c.changed) {
        if (static_cast<std::int32_t>(y) >= r.first && static_cast<std::int32_t>(y) < r.last)
          return true;
      }
      return false;
    };
    auto after = paint(c.iw, c.ih, [&](std::uint32_t x, std::uint32_t y) {
      if (!changed_row(y)) {
        return Rgb{static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 13),
                   static_cast<std::uint8_t>(x * y)};
      }
      return Rgb{static_cast<std::uint8_t>(255 - x), static_cast<std::uint8_t>(x * 31),
                 static_cast<std::uint8_t>(y * 5 + 40)};
    });
    Picture kept = blank(c.ow, c.oh, PixelFormat::Nv12);
    Picture whole = blank(c.ow, c.oh, PixelFormat::Nv12);
    convert(conv, before, kept);
    ASSERT_TRUE(conv.convert_rows(after, kept, c.changed).ok()) << c.what;
    convert(conv, after, whole);
    for (int plane = 0; plane < 2; ++plane) {
      const Plane k = kept.plane(plane), w = whole.plane(plane);
      for (std::uint32_t y = 0; y < k.rows; ++y) {
        for (std::uint32_t x = 0; x < k.row; ++x) {
          ASSERT_EQ(k.data[y * k.stride + x], w.data[y * w.stride + x])
              << c.what << ": plane " << plane << " at " << x << ", " << y;
        }
      }
    }
  }
}

// One to one means the whole input unscaled into the whole output; a BGRA to BGRA conversion is
// then a plain copy of the colours, so the full-colour step may read the input itself.
TEST_F(Scale, OneToOneOnlyWhenNothingIsCutOrScaled) {
  struct Case {
    const char* what;
    std::uint32_t ow, oh;
    Rect source, dest;
    bool one_to_one;
  };
  const Case cases[] = {
      {"same size", 64, 36, {}, {}, true},
      {"whole rectangles", 64, 36, Rect{0, 0, 64, 36}, Rect{0, 0, 64, 36}, true},
      {"scaled", 32, 18, {}, {}, false},
      {"part of the input", 64, 36, Rect{0, 0, 32, 36}, {}, false},
      {"letterboxed", 64, 36, {}, Rect{8, 0, 56, 36}, false},
  };
  const Picture in = paint(64, 36, [](std::uint32_t x, std::uint32_t y) {
    return Rgb{static_cast<std::uint8_t>(x * 9 + y), static_cast<std::uint8_t>(y * 7),
               static_cast<std::uint8_t>(x ^ y)};
  });
  for (const Case& c : cases) {
    // One thread: libswscale's slice threads finish with atomics that ThreadSanitizer cannot
    // see inside the uninstrumented library, so their output would read as raced.
    auto made = Converter::create(64, 36, c.ow, c.oh, kRgbFullRange, kRgbFullRange, 1);
    ASSERT_TRUE(made.ok()) << made.error();
    Converter& conv = *made;
    conv.set_source_rect(c.source);
    conv.set_dest_rect(c.dest);
    EXPECT_EQ(conv.one_to_one(), c.one_to_one) << c.what;
    if (!c.one_to_one) continue;
    Picture out = blank(64, 36, PixelFormat::Bgra);
    convert(conv, in, out);
    for (std::uint32_t y = 0; y < 36; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        for (int byte = 0; byte < 3; ++byte) {
          ASSERT_EQ(out.plane(0).data[y * out.plane(0).stride + 4 * x + byte],
                    in.plane(0).data[y * in.plane(0).stride + 4 * x + byte])
              << c.what << " at " << x << ", " << y;
        }
      }
    }
  }
}

// Where the plane scaling is cut into bands of rows, the bands give the bytes of one whole
// scaling; sizes whose step is not exact are not cut.
TEST(YScaleBands, BandsGiveTheWholeScaling) {
  struct Case {
    std::uint32_t sw, sh, dw, dh;
    bool cut;
  };
  const Case cases[] = {
      {1920, 1080, 1280, 720, true},  {2560, 1440, 1280, 720, true},  {1920, 1080, 960, 540, true},
      {3840, 2160, 1920, 1080, true}, {1920, 1080, 1600, 900, false}, {1366, 768, 1280, 720, false},
      {960, 540, 640, 360, true},     {960, 540, 1920, 1080, false},  {640, 360, 1280, 720, false},
      {1280, 720, 1280, 1440, false},
  };
  for (const Case& c : cases) {
    const std::uint32_t bands = y_scale_bands(c.sh, c.dh, 4);
    EXPECT_EQ(bands > 1, c.cut) << c.sh << " to " << c.dh;
    std::vector<std::uint8_t> src(std::size_t{c.sw} * c.sh), whole(std::size_t{c.dw} * c.dh),
        cut(whole.size());
    std::uint32_t seed = 1;
    for (auto& v : src) {
      seed = seed * 1103515245u + 12345u;
      v = static_cast<std::uint8_t>(seed >> 24);
    }
    const int sw = static_cast<int>(c.sw), dw = static_cast<int>(c.dw);
    libyuv::ScalePlane(src.data(), sw, sw, static_cast<int>(c.sh), whole.data(), dw, dw,
                       static_cast<int>(c.dh), libyuv::kFilterBilinear);
    for (std::uint32_t b = 0; b < bands; ++b) {
      const std::uint32_t d0 = c.dh * b / bands, d1 = c.dh * (b + 1) / bands;
      const std::uint32_t s0 = c.sh * b / bands, s1 = c.sh * (b + 1) / bands;
      libyuv::ScalePlane(src.data() + std::size_t{s0} * c.sw, sw, sw, static_cast<int>(s1 - s0),
                         cut.data() + std::size_t{d0} * c.dw, dw, dw, static_cast<int>(d1 - d0),
                         libyuv::kFilterBilinear);
    }
    if (bands > 1) {
      EXPECT_EQ(cut, whole) << c.sh << " to " << c.dh << " in " << bands;
    }
  }
}

// The scaled conversion cut into bands of rows, each taken through every step on a worker of its
// own, gives the bytes of the steps over whole planes (one thread cuts nothing), for a whole
// conversion and for changed rows alone; sizes that cannot be cut exactly are not cut.
TEST_F(Scale, BandsOfTheScaledConversionGiveTheWholeSteps) {
  EXPECT_EQ(banded_scale_bands(1080, 720, 4), 4u);
  EXPECT_EQ(banded_scale_bands(1080, 720, 1), 1u);
  EXPECT_EQ(banded_scale_bands(768, 720, 4), 1u);    // no exact step
  EXPECT_EQ(banded_scale_bands(540, 360, 4), 3u);    // 4 would start on odd rows
  EXPECT_EQ(banded_scale_bands(1080, 1440, 4), 1u);  // enlarged
  auto screen = [](bool changed) {
    return paint(1920, 1080, [changed](std::uint32_t x, std::uint32_t y) {
      std::uint32_t seed = (x * 2654435761u) ^ (y * 40503u);
      if (changed && y >= 301 && y < 811) seed ^= 0x9E3779B9u;
      seed ^= seed >> 13;
      seed *= 0x5bd1e995u;
      return Rgb{static_cast<std::uint8_t>(seed), static_cast<std::uint8_t>(seed >> 8),
                 static_cast<std::uint8_t>(seed >> 16)};
    });
  };
  const Picture before = screen(false), after = screen(true);
  auto made_one = Converter::create(1920, 1080, 1280, 720, kRgbFullRange, kYcbcr709Studio, 1);
  auto made_four = Converter::create(1920, 1080, 1280, 720, kRgbFullRange, kYcbcr709Studio, 4);
  ASSERT_TRUE(made_one.ok() && made_four.ok());
  Picture one = blank(1280, 720, PixelFormat::Nv12), four = blank(1280, 720, PixelFormat::Nv12);
  auto same = [&](const char* what) {
    for (int plane = 0; plane < 2; ++plane) {
      const Plane a = one.plane(plane), b = four.plane(plane);
      for (std::uint32_t y = 0; y < a.rows; ++y) {
        ASSERT_EQ(std::memcmp(a.data + y * a.stride, b.data + y * b.stride, a.row), 0)
            << what << ": plane " << plane << " row " << y;
      }
    }
  };
  convert(*made_one, before, one);
  convert(*made_four, before, four);
  same("whole conversion");
  ASSERT_TRUE(made_one->convert_rows(after, one, {{301, 811}}).ok());
  ASSERT_TRUE(made_four->convert_rows(after, four, {{301, 811}}).ok());
  same("changed rows");
}

// The band cuts hold for every size they are taken for: source rectangles that start on odd rows
// and columns, letterboxed destinations, odd widths, halving, thirds, quarters, a height or a width
// alone, and changed rows inside, across and outside the bands. A converter on 2, 3 or 4 threads
// gives the bytes of one on a single thread (which cuts nothing), for a whole conversion and for
// changed rows; sizes that cannot be cut are converted whole and must agree all the same.
TEST_F(Scale, BandCutsGiveTheWholeStepsForEverySizeTheyTake) {
  struct Case {
    const char* what;
    std::uint32_t iw, ih, ow, oh;
    Rect source, dest;
    std::vector<RowSpan> changed;
    std::uint32_t bands;  // into how many bands 4 threads cut the step
  };
  const Case cases[] = {
      {"whole screen", 1920, 1080, 1280, 720, {}, {}, {{301, 811}}, 4},
      {"source from an odd row",
       1920,
       1081,
       1280,
       720,
       Rect{0, 1, 1920, 1081},
       {},
       {{0, 2}, {538, 543}, {1000, 1081}},
       4},
      {"source from an odd column and row",
       1931,
       1093,
       1280,
       720,
       Rect{5, 7, 1925, 1087},
       {},
       {{0, 9}, {7, 300}, {1086, 1093}},
       4},
      {"letterboxed destination",
       1920,
       1080,
       1280,
       1024,
       {},
       fit_rect(1920, 1080, 1280, 1024),
       {{100, 900}},
       4},
      {"destination from an odd row",
       1920,
       1080,
       1280,
       1024,
       {},
       Rect{0, 153, 1280, 873},
       {{100, 900}},
       1},
      {"destination from an odd column",
       1920,
       1080,
       1282,
       720,
       {},
       Rect{1, 0, 1281, 720},
       {{0, 1080}},
       4},
      {"odd destination width", 1920, 1080, 1279, 720, {}, {}, {{0, 1080}}, 4},
      {"odd source width", 1921, 1080, 1280, 720, {}, {}, {{269, 271}, {539, 541}}, 4},
      {"odd source height", 1920, 1081, 1280, 720, {}, {}, {{0, 1081}}, 1},
      {"halved", 1920, 1080, 960, 540, {}, {}, {{1, 1079}}, 3},
      {"a third", 1920, 1080, 640, 360, {}, {}, {{0, 540}}, 4},
      {"a quarter", 2560, 1440, 640, 360, {}, {}, {{700, 1440}}, 4},
      {"five to four", 1600, 900, 1280, 720, {}, {}, {{0, 130}, {250, 900}}, 3},
      {"height alone", 1280, 1080, 1280, 720, {}, {}, {{133, 947}}, 4},
      {"width alone", 1920, 720, 1280, 720, {}, {}, {{0, 720}}, 4},
      {"few pairs", 64, 200, 32, 100, {}, {}, {{99, 101}}, 2},
      {"enlarged", 640, 360, 1280, 720, {}, {}, {{0, 360}}, 1},
      {"changes outside the source",
       1920,
       1200,
       1280,
       720,
       Rect{0, 60, 1920, 1140},
       {},
       {{0, 60}, {1140, 1200}},
       4},
  };
  auto noise = [](std::uint32_t w, std::uint32_t h, std::uint32_t salt,
                  const std::vector<RowSpan>* changed) {
    return paint(w, h, [=](std::uint32_t x, std::uint32_t y) {
      std::uint32_t seed = (x * 2654435761u) ^ (y * 40503u);
      if (changed) {
        for (const RowSpan& r : *changed) {
          if (static_cast<std::int32_t>(y) >= r.first && static_cast<std::int32_t>(y) < r.last)
            seed ^= salt;
        }
      }
      seed ^= seed >> 13;
      seed *= 0x5bd1e995u;
      seed ^= seed >> 15;
      return Rgb{static_cast<std::uint8_t>(seed), static_cast<std::uint8_t>(seed >> 8),
                 static_cast<std::uint8_t>(seed >> 16)};
    });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t sh = c.source.height() > 0 ? c.source.height() : c.ih;
    const std::uint32_t dh =
        c.dest.height() > 0 ? static_cast<std::uint32_t>(c.dest.bottom - (c.dest.top & ~1)) : c.oh;
    EXPECT_EQ(banded_scale_bands(sh, dh, 4), c.bands);
    const Picture before = noise(c.iw, c.ih, 0, nullptr);
    const Picture after = noise(c.iw, c.ih, 0x9E3779B9u, &c.changed);
    auto make = [&](int threads) {
      auto made =
          Converter::create(c.iw, c.ih, c.ow, c.oh, kRgbFullRange, kYcbcr709Studio, threads);
      EXPECT_TRUE(made.ok()) << made.error();
      made->set_source_rect(c.source);
      made->set_dest_rect(c.dest);
      return std::move(made).value();
    };
    auto same = [&](const Picture& got, const Picture& want, int threads, const char* step) {
      for (int plane = 0; plane < 2; ++plane) {
        const Plane g = got.plane(plane), w = want.plane(plane);
        for (std::uint32_t y = 0; y < g.rows; ++y) {
          ASSERT_EQ(std::memcmp(g.data + y * g.stride, w.data + y * w.stride, g.row), 0)
              << threads << " threads, " << step << ": plane " << plane << " row " << y;
        }
      }
    };
    Converter single = make(1);
    Picture want_before = blank(c.ow, c.oh, PixelFormat::Nv12);
    Picture want_after = blank(c.ow, c.oh, PixelFormat::Nv12);
    convert(single, before, want_before);
    convert(single, after, want_after);
    for (int threads : {2, 3, 4}) {
      Converter many = make(threads);
      Picture got = blank(c.ow, c.oh, PixelFormat::Nv12);
      convert(many, before, got);
      same(got, want_before, threads, "whole conversion");
      ASSERT_TRUE(many.convert_rows(after, got, c.changed).ok());
      same(got, want_after, threads, "changed rows");
    }
  }
}

// Two ring pictures written in turn by one scaling converter: each catches up on the rows that
// changed since it was written, whatever the converter did for the other in between.
TEST_F(Scale, ChangedRowsWithScalingForPicturesWrittenInTurn) {
  auto conv = converter(64, 36, 32, 18, kRgbFullRange, kYcbcr709Studio);
  auto screen = [](int version) {
    return paint(64, 36, [version](std::uint32_t x, std::uint32_t y) {
      // Rows 4-9 change in version 1, rows 20-25 in version 2, every row in version 3.
      int v = 0;
      if (version >= 1 && y >= 4 && y < 10) v = 1;
      if (version >= 2 && y >= 20 && y < 26) v = 2;
      if (version >= 3) v = 3;
      return Rgb{static_cast<std::uint8_t>(x * 5 + 40 * v), static_cast<std::uint8_t>(y * 6 + v),
                 static_cast<std::uint8_t>(200 - 30 * v)};
    });
  };
  auto same = [&](const Picture& got, const Picture& src, const char* what) {
    Picture want = blank(32, 18, PixelFormat::Nv12);
    auto fresh = converter(64, 36, 32, 18, kRgbFullRange, kYcbcr709Studio);
    fresh.set_source_rect(conv_source_);
    convert(fresh, src, want);
    for (int plane = 0; plane < 2; ++plane) {
      const Plane g = got.plane(plane), w = want.plane(plane);
      for (std::uint32_t y = 0; y < g.rows; ++y) {
        ASSERT_EQ(std::memcmp(g.data + y * g.stride, w.data + y * w.stride, g.row), 0)
            << what << ": plane " << plane << " row " << y;
      }
    }
  };
  Picture a = blank(32, 18, PixelFormat::Nv12), b = blank(32, 18, PixelFormat::Nv12);
  convert(conv, screen(0), a);
  convert(conv, screen(0), b);
  const Picture v1 = screen(1), v2 = screen(2), v3 = screen(3);
  ASSERT_TRUE(conv.convert_rows(v1, a, {{4, 10}}).ok());
  same(a, v1, "a after one change");
  ASSERT_TRUE(conv.convert_rows(v2, b, {{4, 10}, {20, 26}}).ok());
  same(b, v2, "b after two changes");
  ASSERT_TRUE(conv.convert_rows(v2, a, {{20, 26}}).ok());
  same(a, v2, "a after the second change");
  // A new source rectangle: the input is converted whole again, whatever rows are named.
  conv_source_ = Rect{0, 2, 64, 36};
  conv.set_source_rect(conv_source_);
  ASSERT_TRUE(conv.convert_rows(v3, b, {}).ok());
  same(b, v3, "b with a new source rectangle");
}

// A conversion that starts while its input is still being written, band after band, and waits
// for the rows it reads: the bytes of a conversion of the finished input. Rows that changed
// earlier and are not written again go at once.
TEST_F(Scale, ConversionFollowingItsInputGivesTheWholeConversion) {
  struct Case {
    const char* what;
    struct {
      std::uint32_t iw, ih, ow, oh;
    } size;
    struct {
      Rect source, dest;
    } rects;
    int threads;
    std::optional<std::vector<RowSpan>> stale;  // nothing: a whole conversion
    std::vector<RowSpan> written;               // the rows written after the start, in pieces
  };
  using Rows = std::vector<RowSpan>;
  const Case cases[] = {
      {"whole, in four pieces",
       {64, 200, 64, 200},
       {},
       4,
       {},
       {{0, 50}, {50, 100}, {100, 150}, {150, 200}}},
      {"stale rows outside what is written",
       {64, 200, 64, 200},
       {},
       4,
       Rows{{3, 40}, {100, 171}},
       {{100, 140}, {140, 171}}},
      {"odd rows, odd size",
       {63, 201, 63, 201},
       {},
       3,
       Rows{{5, 6}, {77, 201}},
       {{77, 131}, {131, 201}}},
      {"source rectangle",
       {70, 50, 64, 36},
       {Rect{2, 10, 66, 46}, {}},
       4,
       Rows{{0, 11}, {27, 28}},
       {{27, 28}}},
      {"one thread", {64, 200, 64, 200}, {}, 1, {}, {{0, 100}, {100, 200}}},
      {"letterboxed", {64, 100, 64, 120}, {{}, Rect{0, 10, 64, 110}}, 4, {}, {{0, 30}, {30, 100}}},
      {"scaled",
       {1920, 1080, 1280, 720},
       {},
       4,
       {},
       {{0, 270}, {270, 540}, {540, 810}, {810, 1080}}},
      {"scaled, stale rows outside what is written",
       {1920, 1080, 1280, 720},
       {},
       4,
       Rows{{301, 811}},
       {{600, 700}, {700, 811}}},
  };
  auto colour = [](int version) {
    return [version](std::uint32_t x, std::uint32_t y) {
      std::uint32_t seed = (x * 2654435761u) ^ (y * 40503u) ^ (version * 0x9E3779B9u);
      seed ^= seed >> 13;
      seed *= 0x5bd1e995u;
      return Rgb{static_cast<std::uint8_t>(seed), static_cast<std::uint8_t>(seed >> 8),
                 static_cast<std::uint8_t>(seed >> 16)};
    };
  };
  auto copy_rows = [](const Picture& from, const Picture& to, RowSpan rows) {
    const Plane f = from.plane(0), t = to.plane(0);
    for (std::int32_t y = rows.first; y < rows.last; ++y) {
      std::memcpy(t.data + y * t.stride, f.data + y * f.stride, f.row);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto made = Converter::create(c.size.iw, c.size.ih, c.size.ow, c.size.oh, kRgbFullRange,
                                  kYcbcr709Studio, c.threads);
    ASSERT_TRUE(made.ok());
    Converter& conv = *made;
    conv.set_source_rect(c.rects.source);
    conv.set_dest_rect(c.rects.dest);
    ASSERT_TRUE(conv.follows_rows());
    // The input as the last conversion saw it, and the rows that change.
    const Picture before = paint(c.size.iw, c.size.ih, colour(0)),
                  after = paint(c.size.iw, c.size.ih, colour(1));
    Picture got = blank(c.size.ow, c.size.oh, PixelFormat::Nv12);
    convert(conv, before, got);
    // The stale rows not written again are final already; the rows being written hold what
    // they held before until they are written.
    Picture input = paint(c.size.iw, c.size.ih, colour(0));
    if (c.stale) {
      for (const RowSpan& rows : *c.stale) copy_rows(after, input, rows);
    } else {
      copy_rows(after, input, {0, static_cast<std::int32_t>(c.size.ih)});
    }
    RowGate gate;
    gate.plan(c.written);
    ASSERT_TRUE(conv.start_following(input, got, c.stale ? &*c.stale : nullptr, gate).ok());
    if (c.threads > 1) {
      // The helpers start at once and come to rows not yet written: they wait for them.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (gate.waiting() == 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
      }
      ASSERT_GT(gate.waiting(), 0) << "nothing waited for the rows being written";
    }
    for (const RowSpan& rows : c.written) {
      copy_rows(after, input, rows);
      gate.reach(rows.last);
    }
    ASSERT_TRUE(conv.finish().ok());
    Picture want = blank(c.size.ow, c.size.oh, PixelFormat::Nv12);
    auto fresh =
        converter(c.size.iw, c.size.ih, c.size.ow, c.size.oh, kRgbFullRange, kYcbcr709Studio);
    fresh.set_source_rect(c.rects.source);
    fresh.set_dest_rect(c.rects.dest);
    convert(fresh, input, want);
    for (int plane = 0; plane < 2; ++plane) {
      const Plane g = got.plane(plane), w = want.plane(plane);
      for (std::uint32_t y = 0; y < g.rows; ++y) {
        ASSERT_EQ(std::memcmp(g.data + y * g.stride, w.data + y * w.stride, g.row), 0)
            << "plane " << plane << " row " << y;
      }
    }
  }
}

// Following is worth waking the workers for with scaling (everything is scaled again), and
// without it only for many rows.
TEST_F(Scale, FollowingOnlyWhereItPays) {
  auto unscaled = converter(1920, 1080, 1920, 1080, kRgbFullRange, kYcbcr709Studio);
  auto scaled = converter(1920, 1080, 1280, 720, kRgbFullRange, kYcbcr709Studio);
  EXPECT_FALSE(unscaled.worth_following(16));
  EXPECT_TRUE(unscaled.worth_following(1080));
  EXPECT_TRUE(scaled.worth_following(16));
  EXPECT_TRUE(scaled.follows_rows());
  // Scalings that cannot be cut into exact bands are not followed.
  EXPECT_FALSE(converter(1920, 768, 1280, 720, kRgbFullRange, kYcbcr709Studio).follows_rows());
  EXPECT_FALSE(converter(64, 36, 64, 36, kYcbcr709Studio, kRgbFullRange).follows_rows());
}

// Writing that stops half way (a failed read of the screen): the pieces still waiting for rows
// give up instead of waiting for ever, the conversion ends with a failure, and a whole
// conversion afterwards gives the right picture.
TEST_F(Scale, AbortedInputLeavesNothingHalfConvertedBehind) {
  for (const std::uint32_t oh : {720u, 1080u}) {
    SCOPED_TRACE(oh);
    const std::uint32_t ow = oh * 16 / 9;
    auto made = Converter::create(1920, 1080, ow, oh, kRgbFullRange, kYcbcr709Studio, 4);
    ASSERT_TRUE(made.ok());
    const Picture before = paint(1920, 1080, [](std::uint32_t x, std::uint32_t y) {
      return Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 40};
    });
    const Picture after = paint(1920, 1080, [](std::uint32_t x, std::uint32_t y) {
      return Rgb{static_cast<std::uint8_t>(y), 200, static_cast<std::uint8_t>(x * 3)};
    });
    Picture got = blank(ow, oh, PixelFormat::Nv12);
    convert(*made, before, got);
    RowGate gate;
    gate.plan({{0, 540}, {540, 1080}});
    ASSERT_TRUE(made->start_following(after, got, nullptr, gate).ok());
    // Nothing else runs on the converter until the following conversion is finished.
    EXPECT_FALSE(made->convert(after, got).ok());
    EXPECT_FALSE(made->convert_rows(after, got, {{0, 2}}).ok());
    gate.reach(540);
    gate.abort();
    EXPECT_FALSE(made->finish().ok());
    Picture want = blank(ow, oh, PixelFormat::Nv12);
    auto fresh = converter(1920, 1080, ow, oh, kRgbFullRange, kYcbcr709Studio);
    convert(fresh, after, want);
    ASSERT_TRUE(made->convert(after, got).ok());
    for (int plane = 0; plane < 2; ++plane) {
      const Plane g = got.plane(plane), w = want.plane(plane);
      for (std::uint32_t y = 0; y < g.rows; ++y) {
        ASSERT_EQ(std::memcmp(g.data + y * g.stride, w.data + y * w.stride, g.row), 0)
            << "plane " << plane << " row " << y;
      }
    }
  }
}

}  // namespace
}  // namespace nyro::picture
