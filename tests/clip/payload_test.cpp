/*
 * Tests the clipboard payload format: encode puts a four-byte little-endian id before the text,
 * and decode reverses it. Decode gives nothing for fewer than four bytes, and replaces a broken
 * byte sequence in the text instead of refusing the payload.
 */
#include "clip/payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nyro::clip {
namespace {

// Copies each char into a byte, so payloads written as strings can reach decode.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Payload, EncodeIsLittleEndianIdThenText) {
  // 0x04030201 goes out lowest byte first (1, 2, 3, 4), then the text bytes unchanged.
  EXPECT_EQ(encode(0x04030201, "hi"), (std::vector<std::uint8_t>{1, 2, 3, 4, 'h', 'i'}));
  std::string big(60000, 'a');
  auto payload = encode(7, big);
  // 60000 text bytes plus the four id bytes make 60004.
  EXPECT_EQ(payload.size(), 60004u);
  EXPECT_EQ(decode(payload), (Copied{7, big}));
}

TEST(Payload, DecodeShortAndBrokenPayloads) {
  struct Case {
    std::string payload;
    std::optional<Copied> decoded;
  } cases[] = {
      {"", std::nullopt},
      {"\x01\x02\x03", std::nullopt},
      {std::string("\xff\xff\xff\xff", 4), Copied{0xffffffff, ""}},
      {std::string("\x05\0\0\0a\xffz", 7), Copied{5, "a\xEF\xBF\xBDz"}},
      {std::string("\x05\0\0\0\xd9\x85\xd8", 7), Copied{5, "\xd9\x85\xEF\xBF\xBD"}},
      {std::string("\x05\0\0\0\xf0\x9f\x98\x80", 8), Copied{5, "\xf0\x9f\x98\x80"}},
  };
  for (const auto& c : cases) {
    // Traced by size, since the payloads hold unprintable bytes.
    SCOPED_TRACE(c.payload.size());
    EXPECT_EQ(decode(bytes(c.payload)), c.decoded);
  }
}

}  // namespace
}  // namespace nyro::clip
