/*
 * Tests the layout helpers for a new virtual screen. choose_mode picks a mode index for a wanted
 * size and rate, and move_aside shifts the other screens to the right of the new one. repair moves
 * the layout back to the origin, and list_text and mode_lines format screens and modes for
 * diagnostics. repair returns nothing when a screen already sits at the origin.
 */
#include "vdd/arrange.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nyro::vdd {
namespace {

using display::Mode;
using display::Placement;
using display::ScreenEntry;

// One choose_mode case: the modes offered, the wanted size and rate, and the id of the expected
// mode, or none.
struct ChooseCase {
  const char* name;
  std::vector<Mode> modes;
  std::uint32_t width, height, rate;
  std::optional<std::uint32_t> chosen_id;
};

// In the shape case, both wide modes count as the wanted 2560x1080 shape, and the smaller area,
// 3440x1440, wins. For rate, a shortfall weighs four times as much as an excess: at 60, the rate
// 50 scores 40 against 12 for 72, and 64 and 59 tie at 4, so the first is kept.
TEST(ChooseMode, ExactSizeThenSameShapeThenNearestThenRate) {
  const std::vector<ChooseCase> cases = {
      {"exact size",
       {{1, 3440, 1440, 60}, {2, 2560, 1080, 60}, {3, 1920, 1080, 60}},
       2560,
       1080,
       60,
       2},
      {"same shape, smallest area",
       {{1, 3840, 1620, 60}, {2, 3440, 1440, 60}, {3, 1920, 1080, 60}},
       2560,
       1080,
       60,
       2},
      {"nearest size when no shape fits",
       {{1, 1024, 768, 60}, {2, 1280, 960, 60}, {3, 800, 600, 60}},
       1280,
       720,
       60,
       2},
      {"nearest size: ties go to the first",
       {{1, 1290, 720, 60}, {2, 1270, 720, 60}},
       1280,
       700,
       60,
       1},
      {"rate 60 among 59, 60, 75",
       {{1, 1920, 1080, 59}, {2, 1920, 1080, 60}, {3, 1920, 1080, 75}},
       1920,
       1080,
       60,
       2},
      {"a slower rate counts four times",
       {{1, 1920, 1080, 50}, {2, 1920, 1080, 72}},
       1920,
       1080,
       60,
       2},
      {"equal rate distance: the first",
       {{1, 1920, 1080, 64}, {2, 1920, 1080, 59}},
       1920,
       1080,
       60,
       1},
      {"no modes", {}, 1920, 1080, 60, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // choose_mode returns an index into the list, so the expected mode is looked up by id through
    // it.
    auto index = choose_mode(c.modes, c.width, c.height, c.rate);
    ASSERT_EQ(index.has_value(), c.chosen_id.has_value());
    if (index) {
      EXPECT_EQ(c.modes[*index].id, *c.chosen_id);
    }
  }
}

// A screen whose two name fields are both `name`, at (x, y), sized 1920x1080 unless given.
ScreenEntry at(const char* name, std::int32_t x, std::int32_t y, std::uint32_t w = 1920,
               std::uint32_t h = 1080) {
  return {name, name, x, y, w, h};
}

// An expected placement; the fourth field is left empty in every case here.
Placement place(const char* name, std::int32_t x, std::int32_t y, bool primary = false) {
  return {name, x, y, std::nullopt, primary};
}

TEST(MoveAside, PutsTheOtherScreensRightOfTheNewOneKeepingTheirLayout) {
  struct Case {
    const char* name;
    std::vector<ScreenEntry> screens;
    std::uint32_t width;
    std::vector<Placement> expected;
  };
  // The other screens keep their spacing but move so that their leftmost edge is at the new
  // screen's width and their top is at 0. A at -1920 shifts by 3200 to 1280, which takes B from 0
  // to 3200, and A at y -200 lands at y 0.
  const std::vector<Case> cases = {
      {"one left of the origin",
       {at("A", -1920, 0), at("B", 0, 0), at("V", 3840, 0, 1280, 720)},
       1280,
       {place("A", 1280, 0), place("B", 3200, 0)}},
      {"stacked screens keep their offsets",
       {at("V", 0, 0), at("A", 0, 0), at("B", 0, 1080)},
       1366,
       {place("A", 1366, 0), place("B", 1366, 1080)}},
      {"negative y", {at("A", 100, -200), at("V", 0, 0)}, 800, {place("A", 800, 0)}},
      {"nothing else", {at("V", 0, 0)}, 1280, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The new screen V itself gets no placement.
    EXPECT_EQ(move_aside(c.screens, "V", c.width), c.expected);
  }
}

TEST(Repair, MovesTheLeftmostThenTopmostScreenToTheOrigin) {
  struct Case {
    const char* name;
    std::vector<ScreenEntry> screens;
    std::vector<Placement> expected;
  };
  // The chosen screen becomes primary at (0, 0), and every other screen moves by the same amount,
  // so B goes from 3200 to 1920. For equal x the smaller y wins, and for equal positions the
  // first.
  const std::vector<Case> cases = {
      {"shifted left",
       {at("A", 1280, 0), at("B", 3200, 0)},
       {place("A", 0, 0, true), place("B", 1920, 0)}},
      {"a screen already at the origin", {at("A", 0, 0), at("B", 1920, 0)}, {}},
      {"nothing left", {}, {}},
      {"same x: the topmost",
       {at("A", 500, 1080), at("B", 500, 0)},
       {place("A", 0, 1080), place("B", 0, 0, true)}},
      {"equal positions: the first",
       {at("A", 10, 10), at("B", 10, 10)},
       {place("A", 0, 0, true), place("B", 0, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repair(c.screens), c.expected);
  }
}

TEST(Diagnostic, WritesTheScreenListAndTheModeLines) {
  EXPECT_EQ(list_text({}), "[]");
  // Quotes and backslashes in names are escaped. Each screen prints as both names, its position
  // and its size.
  EXPECT_EQ(list_text({{"DUMMY0", "say \"hi\"\\", -1920, 0, 1920, 1080}, at("V", 0, 0, 1280, 720)}),
            R"([("DUMMY0", "say \"hi\"\\", (-1920, 0), (1920, 1080)), )"
            R"(("V", "V", (0, 0), (1280, 720))])");
  // Lines are sorted by width, then height. The rates of modes of one size are merged in rising
  // order without repeats.
  EXPECT_EQ(mode_lines({{1, 1920, 1080, 60},
                        {2, 1280, 720, 60},
                        {3, 1920, 1080, 50},
                        {4, 1920, 1080, 60},
                        {5, 1280, 1024, 75}}),
            (std::vector<std::string>{"1280x720 @ 60", "1280x1024 @ 75", "1920x1080 @ 50/60"}));
}

}  // namespace
}  // namespace nyro::vdd
