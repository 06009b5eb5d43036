// The small value helpers: form encoding, JSON readers, text cuts, the logo, rows and actions.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/native/act.h"
#include "ui/native/json.h"
#include "ui/native/logo.h"
#include "ui/native/paint.h"
#include "ui/native/rows.h"

namespace nyro::ui::native {
namespace {

// enc leaves only letters, digits and - _ . ~ as they are, and writes every other byte as %XX in
// upper-case hex, byte by byte, so the two-byte é becomes %C3%A9.
TEST(Enc, EncodesEveryByteButTheUnreservedOnes) {
  const std::pair<const char*, const char*> cases[] = {
      {"Ali Baba", "Ali%20Baba"},
      {"a&b=c", "a%26b%3Dc"},
      {"x~y_z.-", "x~y_z.-"},
      {"é", "%C3%A9"},
      {"", ""},
      {"1+1", "1%2B1"},
      {"a/b?c#d%", "a%2Fb%3Fc%23d%25"},
      {"عر", "%D8%B9%D8%B1"},
      {"\n\t", "%0A%09"},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(enc(plain), encoded) << plain;
}

TEST(JsonReaders, MistypedMembersReadAsAbsent) {
  // The readers return a default, not an error, when a member is missing or has the wrong type:
  // false, an empty string, 0 or an empty list.
  const Json v = parse(R"({"t":true,"f":false,"s":"true","n":42,"x":1.5,"neg":-3,"l":[1]})");
  EXPECT_TRUE(b(v, "t"));
  EXPECT_FALSE(b(v, "f"));
  EXPECT_FALSE(b(v, "s"));  // the text "true" is not a boolean
  EXPECT_FALSE(b(v, "missing"));
  EXPECT_EQ(s(v, "s"), "true");
  EXPECT_EQ(s(v, "n"), "");
  EXPECT_EQ(s_field(Json(), "s"), "");
  EXPECT_EQ(num(v, "n"), 42.0f);
  EXPECT_EQ(num(v, "x"), 1.5f);
  EXPECT_EQ(num(v, "neg"), -3.0f);
  EXPECT_EQ(num(v, "s"), 0.0f);
  EXPECT_EQ(list(v, "l").size(), 1u);
  EXPECT_TRUE(list(v, "n").empty());
  // whole truncates toward zero (-2.9 gives -2), maps NaN to 0 and clamps values out of range to
  // the int limit, so 1e20 gives 2147483647.
  EXPECT_EQ(whole(std::nanf("")), 0);
  EXPECT_EQ(whole(-2.9f), -2);
  EXPECT_EQ(whole(1e20f), 2147483647);
  // parse rejects trailing text after the value but accepts surrounding whitespace, including
  // carriage returns and tabs.
  EXPECT_TRUE(parse("{} x").is_null());
  EXPECT_TRUE(parse("not json").is_null());
  EXPECT_FALSE(parse(" {\"a\":1} \r\n\t").is_null());
}

TEST(TextCuts, CutsFallOnCharacterBoundaries) {
  // split_pin puts a space after every third character, counting characters, not bytes: "1234"
  // gives "123 4" and the two-byte Arabic digits are grouped the same way.
  const std::pair<const char*, const char*> pins[] = {
      {"123456", "123 456"}, {"1234", "123 4"}, {"123", "123"}, {"12", "12"}, {"", ""},
      {"١٢٣٤٥٦", "١٢٣ ٤٥٦"},  // two-byte digits are not split inside a character
  };
  for (const auto& [pin, shown] : pins) EXPECT_EQ(split_pin(pin), shown) << pin;

  EXPECT_EQ(first_chars("abc", 40), "abc");
  EXPECT_EQ(first_chars("", 1), "");
  const std::string arabic = "شاشة اللعبة الطويلة جدا جدا جدا جدا جدا جدا جدا جدا";  // > 40 letters
  // first_chars counts UTF-8 characters, so the cut holds 40 letters and is a byte prefix of the
  // original.
  const std::string cut = first_chars(arabic, 40);
  EXPECT_EQ(char_count(cut), 40u);
  EXPECT_EQ(arabic.compare(0, cut.size(), cut), 0);
  EXPECT_EQ(first_chars("😀😀😀", 2), "😀😀");
}

TEST(TextCuts, InvitesNeverShowTheirFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"NYRO-ABCD-EFGH-JKMN-PQRS-TVWX-YZ", "NYRO-ABCD-EFGH-JKMN-PQRS-TVWX-YZ"},
      {"https://quiet-river.trycloudflare.com/#k=SECRET", "quiet-river.trycloudflare.com/"},
      {"nyro://join#k=SECRET&r=room", "nyro://join"},
      {"https://a/https://b", "a/b"},
      {"#only", ""},
  };
  for (const auto& [link, shown] : cases) EXPECT_EQ(shown_invite(link), shown) << link;
}

TEST(Stats, ElapsedTimeAsHoursMinutesSeconds) {
  // hms rounds down to whole seconds (3725.9 gives 01:02:05), shows negative and NaN times as
  // zero, and lets hours grow past two digits.
  const std::pair<float, const char*> cases[] = {
      {3725.9f, "01:02:05"},       {0, "00:00:00"},       {59, "00:00:59"}, {-5, "00:00:00"},
      {std::nanf(""), "00:00:00"}, {360000, "100:00:00"},
  };
  for (const auto& [seconds, shown] : cases) EXPECT_EQ(hms(seconds), shown) << seconds;
}

TEST(Logo, PathIsReadIntoClosedPolygons) {
  using P = std::vector<std::pair<float, float>>;
  struct Case {
    const char* page;
    std::vector<P> polygons;
  };
  // Coordinates are scaled to the unit box by dividing x by 1542 and y by 1353, so L 771 1353
  // gives (0.5, 1).
  const Case cases[] = {
      {R"(<svg class="mark"><path d="M 0 0 L 1542 1353 Z"/>)", {P{{0, 0}, {1, 1}}}},
      // A trailing Z on the y closes the polygon; a new M starts the next; the end closes.
      {R"(<svg class="mark"><path fill="x" d="M 0 0 L 771 1353Z M 1542 0 L 0 0"/>)",
       {P{{0, 0}, {0.5f, 1}}, P{{1, 0}, {0, 0}}}},
      // Commands written together with their number, and a number that does not read.
      {R"(<svg class="mark"><path d="M771 0 L1542 zz Z"/>)", {P{{0.5f, 0}, {1, 0}}}},
      {R"(<svg class="word"><path d="M 0 0 L 1 1 Z"/>)", {}},
      {R"(<svg class="mark"><path id="x"/>)", {}},
      {R"(<svg class="mark"><path d="M 0 0 L 1 1)", {}},
  };
  for (const Case& c : cases) {
    const Logo logo = parse_logo(c.page);
    ASSERT_EQ(logo.size(), c.polygons.size()) << c.page;
    for (std::size_t i = 0; i < logo.size(); ++i) {
      ASSERT_EQ(logo[i].size(), c.polygons[i].size()) << c.page;
      for (std::size_t k = 0; k < logo[i].size(); ++k) {
        EXPECT_NEAR(logo[i][k].first, c.polygons[i][k].first, 1e-6) << c.page;
        EXPECT_NEAR(logo[i][k].second, c.polygons[i][k].second, 1e-6) << c.page;
      }
    }
  }
}

TEST(Rows, TabsAndChoices) {
  EXPECT_EQ(rows(0).size(), 4u);
  EXPECT_EQ(rows(1).size(), 10u);
  EXPECT_EQ(rows(2).size(), 11u);
  EXPECT_EQ(rows(3).size(), 11u);
  // rows(7) is a tab of 11 rows ending with the new-PIN button and then the paired-devices list.
  const auto devices = rows(7);
  ASSERT_EQ(devices.size(), 11u);
  EXPECT_EQ(devices.front().key, "autostart_host");
  EXPECT_EQ(devices[9].kind, RowKind::Button);
  EXPECT_EQ(devices[9].act, Act::of(ActKind::NewPin));
  EXPECT_EQ(devices[10].kind, RowKind::Paired);
  for (const Row& row : rows(1))
    if (row.kind == RowKind::Text) {
      EXPECT_TRUE(row.desc.empty()) << row.label;
    }
  EXPECT_EQ(choices_of("codec")->size(), 3u);
  EXPECT_FALSE(choices_of("gamepad").has_value());
  const auto bitrate = *choices_of("bitrate");
  // The bitrate choices start with an empty value, shown as "@auto", and end at 150 Mbps; res and
  // fps also start with an empty value.
  EXPECT_EQ(bitrate.front(), (Choice{"", "@auto"}));
  EXPECT_EQ(bitrate.back(), (Choice{"150", "150 Mbps"}));
  EXPECT_EQ(choices_of("res")->front().first, "");
  EXPECT_EQ(choices_of("fps")->front().first, "");
}

// A second copy of the word at a different address, to show that equality compares text, not
// pointers.
constexpr char OTHER_MIC[] = "mic";

TEST(Acts, EqualWhenKindAndPayloadAgree) {
  struct Case {
    Act a, b;
    bool equal;
  };
  const Case cases[] = {
      {Act::view(1), Act::view(1), true},
      {Act::view(1), Act::view(2), false},
      {Act::view(0), Act::tab(0), false},
      {Act::guest("7", "kick"), Act::guest("7", "kick"), true},
      {Act::guest("7", "kick"), Act::guest("7", "accept"), false},
      {Act::guest("7", "kick"), Act::guest("8", "kick"), false},
      {Act::guest_keyboard("7", true), Act::guest_keyboard("7", false), false},
      {Act::connect("u", "1"), Act::connect("u", "2"), false},
      {Act::connect("u", "1"), Act::connect("u", "1"), true},
      {Act::toggle("mic"), Act::toggle(OTHER_MIC), true},  // the same word elsewhere in memory
      {Act::toggle("mic"), Act::choose("mic"), false},
      {Act::of(ActKind::Join), Act::of(ActKind::Join), true},
      {Act::set_value("c9f02e", "accent"), Act::set_value("2be2f2", "accent"), false},
  };
  // Two acts are equal only when their kind and every payload part agree; a view and a tab with
  // the same number differ.
  for (const Case& c : cases)
    EXPECT_EQ(c.a == c.b, c.equal) << describe(c.a) << " " << describe(c.b);
  EXPECT_EQ(describe(Act::guest("42", "accept")), "Guest(42,accept)");
  // describe writes the kind, then its payload in brackets; a kind with no payload, like
  // InstallLater, is written bare, while FocusField shows its number even when that number is 0.
  EXPECT_EQ(describe(Act::of(ActKind::FocusField)), "FocusField(0)");
  EXPECT_EQ(describe(Act::of(ActKind::InstallLater)), "InstallLater");
  EXPECT_EQ(kind_name(ActKind::FocusField), "FocusField");
}

}  // namespace
}  // namespace nyro::ui::native
