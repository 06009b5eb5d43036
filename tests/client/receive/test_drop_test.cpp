/*
 * Checks that TestDrop::parse reads "percent:start:end", where any piece that is not a number is
 * left out, and that drop() loses about that share only from start up to end.
 */
#include "client/receive/test_drop.h"

#include <gtest/gtest.h>

namespace nyro::client {
namespace {

TEST(TestDrop, Parsing) {
  struct Case {
    const char* text;
    bool on;
    std::uint32_t percent;
    // The expected percent is a whole number. In the case "2.9" it becomes 2, and in the case
    // "1e12" it becomes 4294967295.
    double start, end;
  } cases[] = {
      {"10:5:15", true, 10, 5, 15},
      {"2.9:0.5:1e1", true, 2, 0.5, 10},
      {"+7:+1:+2", true, 7, 1, 2},
      {"-5:0:10", true, 0, 0, 10},     // a negative percent drops nothing
      {"10:x:5:15", true, 10, 5, 15},  // pieces that are not numbers are left out
      {"10:5", false, 0, 0, 0},
      {"10:5:15:20", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"a:b:c", false, 0, 0, 0},
      {" 10:5:15", false, 0, 0, 0},  // " 10" is not a number
      {"+-1:5:15", false, 0, 0, 0},
      {"1e12:0:1", true, 4294967295u, 0, 1},
  };
  for (const auto& c : cases) {
    auto drop = TestDrop::parse(c.text);
    ASSERT_EQ(drop.has_value(), c.on) << c.text;
    if (!drop) continue;
    EXPECT_EQ(drop->percent(), c.percent) << c.text;
    EXPECT_DOUBLE_EQ(drop->start(), c.start) << c.text;
    EXPECT_DOUBLE_EQ(drop->end(), c.end) << c.text;
  }
}

TEST(TestDrop, DropsAboutThePercentInsideTheWindowOnly) {
  TestDrop drop = *TestDrop::parse("10:5:15");
  int before = 0, inside = 0, after = 0;
  // 4.999 lies just before the window's start at 5.
  for (int i = 0; i < 10000; ++i) before += drop.drop(4.999);
  // The times run from 5.0 to about 14.999, all inside the window. At 10%, about 1000 of the 10000
  // calls drop, and the bounds allow 800 to 1200.
  for (int i = 0; i < 10000; ++i) inside += drop.drop(5.0 + i * 0.0009);
  // A time of exactly 15, the end, counts as outside the window.
  for (int i = 0; i < 10000; ++i) after += drop.drop(15.0);
  EXPECT_EQ(before, 0);
  EXPECT_EQ(after, 0);
  EXPECT_GT(inside, 800);
  EXPECT_LT(inside, 1200);
}

}  // namespace
}  // namespace nyro::client
