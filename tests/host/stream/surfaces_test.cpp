/*
 * Tests make_surfaces in both modes. Full mode gives a Yuv444 ring with a full stage: the
 * converter fills its intermediate picture, and its colour converter writes the ring picture at
 * the stream's size. The other mode gives an NV12 ring the converter writes directly. A red BGRA
 * picture at twice the stream size must sample as BT.709 red within 3. A cleared ring picture must
 * read as black luma with 128 chroma.
 */
#include "host/stream/surfaces.h"

#include <gtest/gtest.h>

#include "picture/black.h"
#include "support/stream_receiver.h"

namespace nyro::host::stream {
namespace {

// A BGRA picture of one colour.
picture::Picture solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                       std::uint8_t b) {
  picture::Picture t = *picture::allocate_picture(w, h, picture::PixelFormat::Bgra);
  const picture::Plane p = t.plane(0);
  for (std::uint32_t y = 0; y < p.rows; ++y) {
    std::uint8_t* row = p.data + static_cast<std::ptrdiff_t>(p.stride) * y;
    // x counts bytes, four per pixel in B, G, R order, with the fourth byte written as 0.
    for (std::uint32_t x = 0; x < p.row; x += 4) {
      row[x] = b;
      row[x + 1] = g;
      row[x + 2] = r;
      row[x + 3] = 0;
    }
  }
  return t;
}

// NV12 stores U and V interleaved at half size, so pixel (x, y) reads row y / 2, pair (x / 2) * 2.
// Yuv444 has three full-size planes read at (x, y).
test::Yuv sample(const picture::Picture& t, std::uint32_t x, std::uint32_t y) {
  const picture::Plane luma = t.plane(0), chroma = t.plane(1);
  if (t.format() == picture::PixelFormat::Nv12) {
    const std::uint8_t* uv = chroma.data + static_cast<std::ptrdiff_t>(chroma.stride) * (y / 2);
    return {luma.data[luma.stride * y + x], uv[(x / 2) * 2], uv[(x / 2) * 2 + 1]};
  }
  const picture::Plane v = t.plane(2);
  return {luma.data[luma.stride * y + x], chroma.data[chroma.stride * y + x],
          v.data[v.stride * y + x]};
}

// Both modes: a red picture of one size comes out red at the stream's size in the ring surface's
// own format, and a cleared surface is studio-range black.
TEST(Surfaces, EachModeFillsItsRingSurfaces) {
  const StreamConfig config{320, 180, 30, 2000, false, false};
  const test::Yuv red = test::bt709(255, 0, 0), black = test::bt709(0, 0, 0);
  for (bool full : {false, true}) {
    auto made = make_surfaces(640, 360, config, full, 1);
    ASSERT_TRUE(made) << made.error();
    Surfaces& s = *made;
    const auto format = full ? picture::PixelFormat::Yuv444 : picture::PixelFormat::Nv12;
    for (const auto& ring : s.ring) {
      EXPECT_EQ(ring.format(), format);
      EXPECT_EQ(ring.width(), 320u);
    }
    EXPECT_EQ(s.full.has_value(), full);

    const picture::Picture picture = solid(640, 360, 255, 0, 0);
    const picture::Picture& target = s.ring[0];
    if (full) {
      ASSERT_TRUE(s.converter->convert(picture, s.full->intermediate));
      // Full mode takes two steps: the intermediate picture first, then colour.convert into the
      // ring picture at 320 x 180.
      s.full->colour.convert(s.full->intermediate, target, 320, 180);
    } else {
      ASSERT_TRUE(s.converter->convert(picture, target));
    }
    const test::Yuv got = sample(target, 160, 90);
    EXPECT_NEAR(got.y, red.y, 3) << "full " << full;
    EXPECT_NEAR(got.u, red.u, 3) << "full " << full;
    EXPECT_NEAR(got.v, red.v, 3) << "full " << full;

    // Ring picture 1 was never converted into, so these values come only from fill_black.
    picture::fill_black(s.ring[1]);
    const test::Yuv cleared = sample(s.ring[1], 7, 5);
    EXPECT_EQ(cleared.y, black.y);
    EXPECT_EQ(cleared.u, 128);
    EXPECT_EQ(cleared.v, 128);
  }
}

}  // namespace
}  // namespace nyro::host::stream
