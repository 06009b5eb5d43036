// What the cursor thread sends and when: a CursorShape whenever the pointer's look, its
// visibility or the stream's scale changes, and once a second otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/clock.h"
#include "core/crypto.h"
#include "host/cursor/source.h"
#include "host/stream/shared.h"

namespace nyro::host::cursor {

// Premultiplied ARGB pixels as blue, green, red, alpha bytes with straight alpha: a fully
// transparent pixel is all zeros, colours are divided by alpha (at most 255).
std::vector<std::uint8_t> straight_bgra(std::span<const std::uint32_t> premultiplied);

class CursorWatch {
 public:
  explicit CursorWatch(Clock::time_point start);

  // One pass of the cursor thread: the payload of the CursorShape to send now, or nothing.
  std::optional<crypto::Bytes> pass(Clock::time_point now, const stream::Mapping& mapping,
                                    CursorSource& source);

  // Pictures larger than this on either side are not sent.
  static constexpr std::uint16_t kMaxSide = 96;

 private:
  bool first_ = true;
  bool last_visible_ = false;
  std::uint32_t last_serial_ = 0;
  std::int64_t last_span_ = 0;
  Clock::time_point last_send_;
};

}  // namespace nyro::host::cursor
