/*
 * Pins down how invite codes are written, shown, read back and hashed. Sixteen random bytes become
 * 26 characters, and a display form adds the NYRO prefix and dashes. The reader must accept what
 * people plausibly type or paste and reject anything else. Each random code must survive display
 * and reading unchanged, and the code's room is checked against a hash computed outside this
 * program.
 */
#include "link/invite_code.h"

#include <gtest/gtest.h>

#include <set>

namespace nyro::link {
namespace {

constexpr std::string_view kCode = "0123456789ABCDEFGHJKMNPQRW";
// The 26 characters fall into six groups of four and one of two, plus the prefix and seven dashes:
// 4 + 26 + 7 = 37 bytes.
constexpr std::string_view kPretty = "NYRO-0123-4567-89AB-CDEF-GHJK-MNPQ-RW";

// 128 bits in 5-bit groups need 26 characters (130 bits), so the last character carries 3 data
// bits and 2 zero bits.
TEST(InviteCode, EncodesSixteenBytesFiveBitsAtATime) {
  std::array<std::uint8_t, 16> zeros{}, ones{};
  ones.fill(0xff);
  EXPECT_EQ(encode_code(zeros), std::string(26, '0'));
  // 125 one bits, then the last 3 bits shifted left by 2: 11100 = 28 = 'W'.
  EXPECT_EQ(encode_code(ones), std::string(25, 'Z') + "W");
  // 0x80 then zeros: the first group is 10000 = 16 = 'G'.
  std::array<std::uint8_t, 16> high{};
  high[0] = 0x80;
  EXPECT_EQ(encode_code(high), "G" + std::string(25, '0'));
  // The last byte's low bit lands in the 26th character as 00100 = '4'.
  std::array<std::uint8_t, 16> low{};
  low[15] = 0x01;
  EXPECT_EQ(encode_code(low), std::string(25, '0') + "4");
  for (int i = 0; i < 50; ++i) {
    const auto code = new_code();
    ASSERT_EQ(code.size(), 26u);
    // Because of those 2 zero bits, the last character's value is a multiple of 4, which limits it
    // to these eight characters.
    EXPECT_NE(std::string_view("048CGMRW").find(code.back()), std::string_view::npos) << code;
    EXPECT_EQ(normalize_code(pretty_code(code)), code);
  }
}

TEST(InviteCode, DisplayForm) {
  EXPECT_EQ(pretty_code(kCode), kPretty);
  EXPECT_EQ(pretty_code(kCode).size(), 37u);
}

// Inner separators may be spaces, dashes or Unicode dashes, even in uneven groups, and the prefix
// must be all upper or all lower case. A wrong length, an inner tab, an underscore, a letter
// outside the alphabet or invalid UTF-8 makes the whole text fail.
TEST(InviteCode, NormalizesWhatUsersTypeAndRejectsTheRest) {
  const std::string code(kCode);
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {std::string(kPretty), code},
      {"nyro-0123-4567-89ab-cdef-ghjk-mnpq-rw", code},
      {"  \tnyro-0123-4567-89ab-cdef-ghjk-mnpq-rw \n", code},
      {"\u3000NYRO-0123-4567-89AB-CDEF-GHJK-MNPQ-RW\u00a0", code},  // Unicode white space
      {code, code},
      {"NYRO" + code, code},
      {"0123 4567 89AB CDEF GHJK MNPQ RW", code},
      {"NYRO://JOIN/" + std::string(kPretty), code},
      {"nyro://join/" + code, code},
      {"nyro://join/" + std::string(kPretty), code},
      {"Nyro://Join/" + code, std::nullopt},  // mixed-case prefix is not removed
      {"NYRO\u20130123\u20134567\u201389AB\u2013CDEF\u2013GHJK\u2013MNPQ\u2013RW", code},
      {"NYRO\u20100123\u201545678\u20129ABCDEFGHJKMNPQRW", code},
      {"o123456789abcdefghjkmnpqrw", code},  // O read as zero
      {"Ol23456789ABCDEFGHJKMNPQRW", "01" + code.substr(2)},
      {"0I23456789ABCDEFGHJKMNPQRW", "01" + code.substr(2)},
      {"U123456789ABCDEFGHJKMNPQRW", std::nullopt},
      {code.substr(0, 25), std::nullopt},
      {code + "0", std::nullopt},
      {"NYRO", std::nullopt},
      {"nyro", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"0123\t4567 89AB CDEF GHJK MNPQ RW", std::nullopt},  // inner tab
      {"0123_4567-89AB-CDEF-GHJK-MNPQ-RW", std::nullopt},
      {"0123\u00e94567-89AB-CDEF-GHJK-MNPQ-RW", std::nullopt},
      {"NYRO-0123-4567-89AB-CDEF-GHJK-MNPQ-R\xff", std::nullopt},  // broken UTF-8
      {"nyro://join/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_code(c.text), c.want) << c.text;
}

TEST(InviteCode, FindsTheFirstCodeInCopiedText) {
  const std::string code(kCode);
  const std::string pretty(kPretty);
  const std::string other = "NYRO-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZW";
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"join me: " + pretty + " tonight", code},
      {"join me: " + pretty + ". see you", code},
      {"lower " + std::string("nyro-0123-4567-89ab-cdef-ghjk-mnpq-rw") + "\nnext", code},
      {pretty + " or " + other, code},
      {"NYRO-broken " + pretty, std::nullopt},  // only the first occurrence is tried
      {"no code here", std::nullopt},
      {code, std::nullopt},  // no "NYRO-" in front
      {pretty + "\u00e9", code},
  };
  for (const auto& c : cases) EXPECT_EQ(find_code(c.text), c.want) << c.text;

  // The code sits at the very start, so the 2001-byte failure shows the text is refused for its
  // length, not for where the code lies.
  std::string padded = pretty + " ";
  padded.resize(2000, 'x');
  EXPECT_EQ(find_code(padded), code);
  padded.push_back('x');  // 2001 bytes
  EXPECT_EQ(find_code(padded), std::nullopt);
}

TEST(InviteCode, RoomIsTheHashOfPrefixAndCode) {
  // Python: hashlib.sha256(b"nyro-room-v1" + code).hexdigest()[:32]
  EXPECT_EQ(hex(code_room(kCode)), "359a87624a185f427ba15545172c75e0");
}

TEST(InviteCode, SecretsAndHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto s = new_secret();
    ASSERT_EQ(s.size(), 22u);
    EXPECT_EQ(
        s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << s;
    // The 22nd character holds 2 bits and four zeros: A, Q, g or w.
    EXPECT_NE(std::string_view("AQgw").find(s.back()), std::string_view::npos) << s;
    seen.insert(s);
  }
  // Two hundred secrets must all be distinct: any duplicate would shrink the set.
  EXPECT_EQ(seen.size(), 200u);
  // Each byte becomes two lower-case hex digits, high nibble first; empty input gives an empty
  // string.
  const std::uint8_t bytes[] = {0x00, 0xab};
  EXPECT_EQ(hex(bytes), "00ab");
  EXPECT_EQ(hex({}), "");
}

}  // namespace
}  // namespace nyro::link
