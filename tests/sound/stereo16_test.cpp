/*
 * Checks to_stereo16, which turns raw capture frames into interleaved 16-bit stereo samples
 * appended to an output vector. Each table case gives the bytes, the block alignment, the channel
 * count, the bit depth and the sample kind, plus the expected samples. The cases cover mono
 * duplication, extra channels, partial frames, float scaling and clamping, NaN and infinity, the
 * 32-bit integer high half, an unhandled 24-bit depth and blocks that are too small. The loop also
 * checks that the samples already in the vector stay in front.
 */
#include "sound/stereo16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace nyro::sound {
namespace {

// Copies each float's bytes in the machine's own order.
std::vector<std::uint8_t> floats(std::initializer_list<float> values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  std::size_t i = 0;
  for (float v : values) std::memcpy(out.data() + 4 * i++, &v, 4);
  return out;
}

// Little-endian bytes of each 32-bit value.
std::vector<std::uint8_t> ints32(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t v : values) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  }
  return out;
}

TEST(Stereo16, Table) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    std::uint32_t block, channels, bits;
    SampleKind kind;
    std::vector<std::int16_t> want;
  };
  // Floats are scaled by 32767 and truncated: 0.5 gives 16383.5, so 16383, and 0.25 gives 8191.
  // Values beyond full scale clamp to ±32767, never -32768. A 32-bit integer keeps its high half:
  // 0x00010000 gives 1, 0x0000ffff gives 0. Two stereo floats need 8 bytes, so a block of 4 gives
  // nothing.
  const Case cases[] = {
      {"16-bit stereo",
       {0x34, 0x12, 0xcd, 0xab},
       4,
       2,
       16,
       SampleKind::Integer,
       {0x1234, static_cast<std::int16_t>(0xabcd)}},
      {"16-bit mono gives left = right",
       {0x01, 0x00, 0xff, 0xff},
       2,
       1,
       16,
       SampleKind::Integer,
       {1, 1, -1, -1}},
      {"channels past the second are ignored",
       {1, 0, 2, 0, 3, 0, 4, 0},
       8,
       4,
       16,
       SampleKind::Integer,
       {1, 2}},
      {"a trailing partial frame is ignored",
       {1, 0, 2, 0, 9, 9, 9},
       4,
       2,
       16,
       SampleKind::Integer,
       {1, 2}},
      {"float scaling truncates toward zero",
       floats({0.5f, -0.5f}),
       8,
       2,
       32,
       SampleKind::Float,
       {16383, -16383}},
      {"float beyond full scale is clamped",
       floats({1.5f, -1.5f, 1.0f, -1.0f}),
       8,
       2,
       32,
       SampleKind::Float,
       {32767, -32767, 32767, -32767}},
      {"NaN and infinities become silence",
       floats({nan, inf, -inf, 0.25f}),
       8,
       2,
       32,
       SampleKind::Float,
       {0, 0, 0, 8191}},
      {"mono float", floats({-0.25f}), 4, 1, 32, SampleKind::Float, {-8191, -8191}},
      {"32-bit integers keep their top 16 bits",
       ints32({0x7fffffffu, 0x80000000u, 0x00010000u, 0x0000ffffu, 0xffffffffu, 0x12345678u}),
       8,
       2,
       32,
       SampleKind::Integer,
       {32767, -32768, 1, 0, -1, 0x1234}},
      {"24-bit samples give silence", {1, 2, 3, 4, 5, 6}, 6, 2, 24, SampleKind::Integer, {0, 0}},
      {"a block alignment of 0 gives nothing", {1, 2, 3, 4}, 0, 2, 16, SampleKind::Integer, {}},
      {"a block too small for stereo floats gives nothing",
       floats({0.5f, 0.5f}),
       4,
       2,
       32,
       SampleKind::Float,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The leading 7 shows that to_stereo16 appends instead of replacing.
    std::vector<std::int16_t> out{7};  // what was there stays in front
    to_stereo16(c.data, c.block, c.channels, c.bits, c.kind, out);
    std::vector<std::int16_t> want{7};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(out, want);
  }
}

}  // namespace
}  // namespace nyro::sound
