// Cursor shapes from the host, through the player's scaling and resampling. The first bytes
// give the player's window and stream sizes, the rest is the CursorShape payload.
// Properties: the scaled cursor has the size the rules give (at least 8 pixels a side, at most
// four times the shape's), the picture has exactly that many pixels, a shape without alpha
// gives no colour, and a shape of one opaque colour stays that colour.
// fuzz-links: nyro_client
#include <algorithm>
#include <vector>

#include "client/receive/cursor_scale.h"
#include "fuzz/check.h"
#include "proto/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nyro::client;
  nyro::fuzz::Input in(data, size);
  const auto cw = in.number<std::uint16_t>(), ch = in.number<std::uint16_t>();
  const auto sw = in.number<std::uint16_t>(), sh = in.number<std::uint16_t>();
  const bool uniform = in.flag();
  auto payload = in.rest();
  auto shape = nyro::proto::CursorShape::parse(payload);
  if (!shape) return 0;
  if (!shape->visible || shape->width == 0 || shape->height == 0 || shape->span == 0 ||
      !shape->has_all_pixels()) {
    return 0;
  }
  const std::uint32_t shown = displayed_video_width(cw, ch, sw, sh);
  FUZZ_CHECK(shown <= cw);
  CursorSize scaled = scaled_cursor_size(shape->width, shape->height, shape->hot_x, shape->hot_y,
                                         shown, shape->span);
  FUZZ_CHECK(scaled.width >= 8 && scaled.height >= 8);
  FUZZ_CHECK(scaled.width <= std::max<std::uint32_t>(8, 4 * shape->width));
  FUZZ_CHECK(scaled.height <= std::max<std::uint32_t>(8, 4 * shape->height));

  std::vector<std::uint8_t> pixels(shape->pixels.begin(), shape->pixels.end());
  if (uniform) {
    for (std::size_t i = 4; i < pixels.size(); ++i) pixels[i] = pixels[i % 4];
    pixels[3] = 255;
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  }
  auto out = resample_bgra(pixels, shape->width, shape->height, scaled.width, scaled.height);
  FUZZ_CHECK(out.size() == std::size_t{4} * scaled.width * scaled.height);
  bool clear = true;  // no source pixel has alpha: nothing lends colour
  for (std::size_t i = 3; i < pixels.size(); i += 4) clear = clear && pixels[i] == 0;
  for (std::size_t i = 0; i < out.size(); i += 4) {
    if (clear) FUZZ_CHECK(out[i] == 0 && out[i + 1] == 0 && out[i + 2] == 0 && out[i + 3] == 0);
    if (uniform) {
      FUZZ_CHECK(out[i + 3] >= 254);
      for (int c = 0; c < 3; ++c) FUZZ_CHECK(std::abs(int{out[i + c]} - int{pixels[c]}) <= 1);
    }
  }
  return 0;
}
