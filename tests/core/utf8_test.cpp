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

}  // namespace
}  // namespace nyro::utf8
