#include "core/utf8.h"

#include <gtest/gtest.h>

namespace nyro::utf8 {
namespace {

TEST(Utf8, Validity) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"\xd8\xa7\xe2\x82\xac\xf0\x9f\x8e\xae", true},  // 2, 3 and 4 bytes
      {"\xf4\x8f\xbf\xbf", true},                      // U+10FFFF
      {"\xf4\x90\x80\x80", false},                     // above U+10FFFF
      {"\xc0\xaf", false},                             // overlong "/"
      {"\xe0\x80\xaf", false},                         // overlong, 3 bytes
      {"\xed\xa0\x80", false},                         // surrogate
      {"\xe2\x82", false},                             // cut short
      {"\x80", false},                                 // lone continuation
      {"a\xffz", false},
  };
  for (const auto& [text, valid_text] : cases) EXPECT_EQ(valid(text), valid_text) << text;
  EXPECT_EQ(length("a\xd8\xa7\xf0\x9f\x8e\xae"), 3u);
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xc2\xa0"
       "a\xe3\x80\x80",
       "a"},                 // no-break space, ideographic space
      {"\xe2\x80\xa8", ""},  // line separator only
      {"a\xc2\xa0", "a"},
      {"\xd8\xa7 ", "\xd8\xa7"},  // a two-byte letter stays whole
      {"x\xff ", "x\xff"},        // malformed bytes count as text
      {"\xc2", "\xc2"},
      {"", ""},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim(text), trimmed) << text;
}

TEST(Utf8, LossyReplacesEachBrokenSequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"\x80", r},  // stray continuation byte
      {"a\xFF"
       "b",
       "a" + r + "b"},                      // a byte that never starts a character
      {"\xc0\xaf", r + r},                  // overlong form
      {"\xed\xa0\x80", r + r + r},          // encoded surrogate
      {"\xe2\x82x", r + "x"},               // cut three-byte sequence
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xf0\x9f\x98", r},                  // cut at the end
      {"end\xC3", "end" + r},
      {"o\xff"
       "k\xe2\x82",
       "o" + r + "k" + r},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(lossy(bytes), text) << bytes;
    EXPECT_TRUE(valid(lossy(bytes))) << bytes;
  }
}

// Texts from a server as they reach the terminal: no escape sequence, no line end, no C1 control
// (U+009B starts a sequence on some terminals); everything else kept.
TEST(Utf8, WithoutControlsKeepsEveryCharacterButControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"PC-A", "PC-A"},
      {"\x1b[2J\x1b]0;owned\x07PC", "[2J]0;ownedPC"},
      {"line\r\nbreak\ttab\x7f", "linebreaktab"},
      {"\xc2\x9b"
       "31mred \xc2\x85next",
       "31mred next"},
      {"caf\xc3\xa9 \xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a",
       "caf\xc3\xa9 \xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a"},
      {"bad\xff", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(without_controls(bytes), text) << bytes;
}

// Exactly the direction marks, embeddings, overrides and isolates go; their neighbours in the
// code charts, other formatting characters and bytes that are not UTF-8 stay.
TEST(Utf8, WithoutBidiControlsRemovesOnlyTheDirectionCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"\u202Eevil\u202Cgpj.exe", "evilgpj.exe"},
      {"\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069", ""},
      {"\u061B\u061D\u200D\u2010\u2029\u202F\u2065\u206A\u2060",
       "\u061B\u061D\u200D\u2010\u2029\u202F\u2065\u206A\u2060"},
      {"\xe2\x80\xae", ""},
      {"a\xe2\x80", "a\xe2\x80"},
      {"\xd8", "\xd8"},
      {"\xff\u202E\xfe", "\xff\xfe"},
      {"هاتف\u200Fأحمد", "هاتفأحمد"},
  };
  for (const auto& [text, kept] : cases) EXPECT_EQ(without_bidi_controls(text), kept) << text;
}

TEST(Utf8, PrefixEndsAtACharacterBoundary) {
  const struct {
    std::string text;
    std::size_t max;
    std::string cut;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"a\xc3\xa9", 2, "a"},  // never half of "é"
      {"a\xc3\xa9", 3, "a\xc3\xa9"},
      {"\xf0\x9f\x8e\xae"
       "b",
       3, ""},  // a four-byte character does not fit
      {"\xf0\x9f\x8e\xae"
       "b",
       4, "\xf0\x9f\x8e\xae"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(prefix(c.text, c.max), c.cut) << c.text << " " << c.max;
}

TEST(Utf8, Latin1BothWays) {
  EXPECT_EQ(from_latin1("caf\xe9"), "caf\xc3\xa9");
  EXPECT_EQ(from_latin1("\xff\x7f"), "\xc3\xbf\x7f");
  EXPECT_EQ(to_latin1("caf\xc3\xa9 \xd9\x85 \xf0\x9f\x98\x80!"), "caf\xe9 ? ?!");
}

}  // namespace
}  // namespace nyro::utf8
