#include "host/stream/surfaces.h"

#include <gtest/gtest.h>

#include "support/stream_receiver.h"

namespace nyro::host::stream {
namespace {

// A BGRA picture of one colour.
d3d::Texture solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                   std::uint8_t b) {
  d3d::Texture t = *d3d::allocate_texture(w, h, d3d::PixelFormat::Bgra);
  const d3d::Plane p = t.plane(0);
  for (std::uint32_t y = 0; y < p.rows; ++y) {
    std::uint8_t* row = p.data + static_cast<std::ptrdiff_t>(p.stride) * y;
    for (std::uint32_t x = 0; x < p.row; x += 4) {
      row[x] = b;
      row[x + 1] = g;
      row[x + 2] = r;
      row[x + 3] = 0;
    }
  }
  return t;
}

test::Yuv sample(const d3d::Texture& t, std::uint32_t x, std::uint32_t y) {
  const d3d::Plane luma = t.plane(0), chroma = t.plane(1);
  if (t.format() == d3d::PixelFormat::Nv12) {
    const std::uint8_t* uv = chroma.data + static_cast<std::ptrdiff_t>(chroma.stride) * (y / 2);
    return {luma.data[luma.stride * y + x], uv[(x / 2) * 2], uv[(x / 2) * 2 + 1]};
  }
  const d3d::Plane v = t.plane(2);
  return {luma.data[luma.stride * y + x], chroma.data[chroma.stride * y + x],
          v.data[v.stride * y + x]};
}

// Both modes: a red picture of one size comes out red at the stream's size in the ring surface's
// own format, and a cleared surface is studio-range black.
TEST(Surfaces, EachModeFillsItsRingSurfaces) {
  auto device = d3d::create_device(1);
  ASSERT_TRUE(device);
  const StreamConfig config{320, 180, 30, 2000, false, false};
  const test::Yuv red = test::bt709(255, 0, 0), black = test::bt709(0, 0, 0);
  for (bool full : {false, true}) {
    auto made = make_surfaces(*device, 640, 360, config, full);
    ASSERT_TRUE(made) << made.error();
    Surfaces& s = *made;
    const auto format = full ? d3d::PixelFormat::Yuv444 : d3d::PixelFormat::Nv12;
    for (const auto& ring : s.ring) {
      EXPECT_EQ(ring.texture.format(), format);
      EXPECT_EQ(ring.texture.width(), 320u);
      EXPECT_EQ(ring.output.has_value(), !full);
    }
    EXPECT_EQ(s.full.has_value(), full);

    const d3d::Texture picture = solid(640, 360, 255, 0, 0);
    auto input = s.converter->input_view(picture);
    ASSERT_TRUE(input) << input.error();
    RingSurface& target = s.ring[0];
    if (full) {
      ASSERT_TRUE(s.converter->blt(*input, *s.full->output));
      s.full->shader->convert(device->context, s.full->intermediate, target.texture, 320, 180);
    } else {
      ASSERT_TRUE(s.converter->blt(*input, *target.output));
    }
    const test::Yuv got = sample(target.texture, 160, 90);
    EXPECT_NEAR(got.y, red.y, 3) << "full " << full;
    EXPECT_NEAR(got.u, red.u, 3) << "full " << full;
    EXPECT_NEAR(got.v, red.v, 3) << "full " << full;

    s.ring[1].clear->clear(device->context);
    const test::Yuv cleared = sample(s.ring[1].texture, 7, 5);
    EXPECT_EQ(cleared.y, black.y);
    EXPECT_EQ(cleared.u, 128);
    EXPECT_EQ(cleared.v, 128);
  }
}

}  // namespace
}  // namespace nyro::host::stream
