/*
 * Decides on each cursor-thread pass whether to send a CursorShape, and builds its payload. A pass
 * sends when the serial, the frame's span in screen pixels or the mapping's validity has changed,
 * or a second has passed since the last send. It turns the source's premultiplied ARGB picture
 * into straight-alpha BGRA bytes.
 */
#include "host/cursor/watch.h"

#include <algorithm>

#include "proto/messages.h"

namespace nyro::host::cursor {

std::vector<std::uint8_t> straight_bgra(std::span<const std::uint32_t> premultiplied) {
  std::vector<std::uint8_t> out(premultiplied.size() * 4);
  for (std::size_t i = 0; i < premultiplied.size(); ++i) {
    const std::uint32_t p = premultiplied[i];
    const std::uint32_t a = p >> 24;
    if (a == 0) continue;  // stays all zero
    auto straight = [a](std::uint32_t c) {
      // Undoes premultiplication: a channel of 128 at alpha 128 gives 128*255/128 = 255, and 64
      // gives 127; min clamps a channel above alpha to 255.
      return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, c * 255 / a));
    };
    out[4 * i + 0] = straight(p & 0xFF);
    out[4 * i + 1] = straight((p >> 8) & 0xFF);
    out[4 * i + 2] = straight((p >> 16) & 0xFF);
    out[4 * i + 3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

// Dating the last send four seconds back makes the one-second timer already due, and first_ makes
// the first pass send in any case.
CursorWatch::CursorWatch(Clock::time_point start) : last_send_(start - std::chrono::seconds(4)) {}

std::optional<crypto::Bytes> CursorWatch::pass(Clock::time_point now,
                                               const stream::Mapping& mapping,
                                               CursorSource& source) {
  const auto serial = source.serial();
  // Without a serial nothing is compared or sent, and the remembered state stays as it was.
  if (!serial) return std::nullopt;
  const std::int64_t span = mapping.frame_in_screen_pixels();
  bool visible = mapping.valid;
  if (!first_ && span == last_span_ && *serial == last_serial_ && visible == last_visible_ &&
      now - last_send_ < std::chrono::seconds(1)) {
    return std::nullopt;
  }
  first_ = false;
  last_send_ = now;
  last_span_ = span;
  last_serial_ = *serial;
  last_visible_ = visible;

  proto::CursorShape shape;
  shape.span = static_cast<std::uint16_t>(std::min<std::int64_t>(span, 65535));
  std::vector<std::uint8_t> pixels;
  if (visible) {
    auto image = source.image();
    if (image && image->width >= 1 && image->height >= 1 && image->width <= kMaxSide &&
        image->height <= kMaxSide &&
        image->argb.size() == std::size_t{image->width} * image->height) {
      // X has no hidden pointer: programs hide it by showing an empty one.
      const bool blank = std::all_of(image->argb.begin(), image->argb.end(),
                                     [](std::uint32_t p) { return (p >> 24) == 0; });
      // An all-transparent picture goes out as not visible, with no pixels and zero size; a
      // picture that fails the size checks keeps visible but also carries no pixels.
      if (blank) {
        visible = false;
      } else {
        pixels = straight_bgra(image->argb);
        shape.hot_x = image->hot_x;
        shape.hot_y = image->hot_y;
        shape.width = image->width;
        shape.height = image->height;
      }
    }
  }
  shape.visible = visible;
  shape.pixels = pixels;
  return shape.encode();
}

}  // namespace nyro::host::cursor
