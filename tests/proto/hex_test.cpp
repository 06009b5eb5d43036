/*
 * Tests to_hex, from_hex, hex_digit, all_hex and the microsecond clock. to_hex writes lowercase,
 * from_hex accepts exactly 64 digits of either case into a key, and hex_digit gives a digit's
 * value or -1.
 */
#include "proto/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "proto/now.h"

namespace nyro::proto {
namespace {

TEST(Hex, RoundTripAndLowercase) {
  crypto::Key key{};
  // Byte i is i*8+15, so the first four bytes are 0x0f, 0x17, 0x1f and 0x27, which is the expected
  // prefix.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 8 + 0x0f);
  std::string text = to_hex(key);
  EXPECT_EQ(text.substr(0, 8), "0f171f27");
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(from_hex(text), key);
  EXPECT_EQ(to_hex(std::vector<std::uint8_t>{0xAB, 0x00, 0xff}), "ab00ff");
}

TEST(Hex, FromHexRules) {
  const std::string ab(64, 'a');
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {ab, true},
      {std::string(32, 'A') + std::string(32, 'b'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {"", false},
      {std::string(62, 'a') + "g0", false},
      {std::string(62, 'a') + " a", false},
      {std::string(62, 'a') + "0x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(from_hex(c.text).has_value(), c.accepted) << c.text;
  // Upper and lower case decode to the same bytes, and each pair "AA" becomes 0xAA.
  EXPECT_EQ(from_hex(std::string(64, 'A')), from_hex(std::string(64, 'a')));
  EXPECT_EQ((*from_hex(std::string(64, 'A')))[0], 0xAA);
}

TEST(Hex, DigitsOfEitherCase) {
  // Each character mapped to -1 sits just outside a digit or letter range in ASCII ('/' before
  // '0', ':' after '9', '`' before 'a', '@' before 'A'), or is 'g', 'G', a space or NUL.
  const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},
                                         {'F', 15}, {'/', -1}, {':', -1}, {'`', -1}, {'g', -1},
                                         {'@', -1}, {'G', -1}, {' ', -1}, {'\0', -1}};
  for (const auto& [c, value] : digits) EXPECT_EQ(hex_digit(c), value) << int{c};
  // An empty string counts as all hex.
  EXPECT_TRUE(all_hex(""));
  EXPECT_TRUE(all_hex("0123456789abcdefABCDEF"));
  EXPECT_FALSE(all_hex("0x12"));
}

TEST(Now, StartsNearZeroAndNeverGoesBack) {
  std::uint64_t first = now_us();
  EXPECT_LT(first, 5'000'000u);  // the reference is the first call in this process
  std::uint64_t last = first;
  // Ten thousand calls in a row must never return a value smaller than the one before.
  for (int i = 0; i < 10000; ++i) {
    std::uint64_t t = now_us();
    ASSERT_GE(t, last);
    last = t;
  }
}

}  // namespace
}  // namespace nyro::proto
