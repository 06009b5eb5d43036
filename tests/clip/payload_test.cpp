#include "clip/payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clip/utf8.h"

namespace nyro::clip {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Payload, EncodeIsLittleEndianIdThenText) {
  EXPECT_EQ(encode(0x04030201, "hi"), (std::vector<std::uint8_t>{1, 2, 3, 4, 'h', 'i'}));
  std::string big(60000, 'a');
  auto payload = encode(7, big);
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
    SCOPED_TRACE(c.payload.size());
    EXPECT_EQ(decode(bytes(c.payload)), c.decoded);
  }
}

TEST(Utf8, EachBrokenSequenceBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"\x80", r},                          // stray continuation byte
      {"\xc0\xaf", r + r},                  // overlong form
      {"\xed\xa0\x80", r + r + r},          // encoded surrogate
      {"\xe2\x82x", r + "x"},               // cut three-byte sequence
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xf0\x9f\x98", r},                  // cut at the end
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
}

TEST(Utf8, Latin1BothWays) {
  EXPECT_EQ(latin1_to_utf8("caf\xe9"), "caf\xc3\xa9");
  EXPECT_EQ(utf8_to_latin1("caf\xc3\xa9 \xd9\x85 \xf0\x9f\x98\x80!"), "caf\xe9 ? ?!");
}

}  // namespace
}  // namespace nyro::clip
