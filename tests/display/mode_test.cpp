/*
 * Tests choosing a display mode for the player's stream size, switching a fake screen set to it
 * and back, listing modes, and deriving refresh rates from mode timings. The pick cases run
 * through one table, each named in the failure trace. The MatchPlayer fixture starts a FakeScreens
 * at 2560x1440@60 with two 1920x1080 modes on offer. A RecordingOutput collects every line that
 * match_player and list_modes print, so the tests can compare whole transcripts. The guard that
 * match_player returns puts the screen back when it is destroyed or when restore is called.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "display/fake_screens.h"
#include "display/mode.h"
#include "display/mode_change.h"
#include "display/randr.h"
#include "support/recording_output.h"

namespace nyro::display {
namespace {

// The bit depth defaults to 32, so only the 16-bit cases need to name it.
Mode mode(std::uint32_t id, std::uint32_t w, std::uint32_t h, std::uint32_t rate,
          std::uint32_t bpp = 32) {
  return Mode{id, w, h, rate, bpp};
}

struct PickCase {
  const char* name;
  std::vector<Mode> modes;
  Mode current;
  std::uint32_t width, height, rate;
  // This is the id of the expected mode, not an index: pick returns a position in modes, and the
  // loop maps it back to an id. It is nullopt when pick should choose nothing.
  std::optional<std::uint32_t> chosen_id;
};

// Worked case "smallest mode at least as large": for 1280x720 the 16:9 modes are 1920x1080,
// 1600x900 and 1024x576, while 1280x1024 is not 16:9. 1024x576 is smaller than the player's size,
// so 1600x900 (id 3) is picked. For rates, asking for 90 among 60 and 144 takes 144. Among 60 and
// 75 it takes 75.
TEST(Pick, ChoosesTheSmallestModeOfThePlayersShapeThenTheRate) {
  const Mode qhd = mode(100, 2560, 1440, 60);
  const std::vector<PickCase> cases = {
      {"same shape, the player's rate",
       {mode(1, 2560, 1440, 60), mode(2, 1920, 1080, 60), mode(3, 1920, 1080, 144)},
       qhd,
       1920,
       1080,
       60,
       2},
      {"smallest rate that reaches the player's",
       {mode(1, 1920, 1080, 60), mode(2, 1920, 1080, 144)},
       qhd,
       1920,
       1080,
       90,
       2},
      {"no rate reaches it: the largest",
       {mode(1, 1920, 1080, 60), mode(2, 1920, 1080, 75)},
       qhd,
       1920,
       1080,
       90,
       2},
      {"smallest mode at least as large",
       {mode(1, 1920, 1080, 60), mode(2, 1280, 1024, 60), mode(3, 1600, 900, 60),
        mode(4, 1024, 576, 60)},
       qhd,
       1280,
       720,
       60,
       3},
      {"no mode of that shape",
       {mode(1, 1920, 1080, 60), mode(2, 3840, 2160, 60)},
       qhd,
       2560,
       1080,
       60,
       std::nullopt},
      {"within 2 % of the shape counts", {mode(1, 1366, 768, 60)}, qhd, 1280, 720, 60, 1},
      {"16-bit modes are skipped on a 32-bit screen",
       {mode(1, 1600, 900, 60, 16), mode(2, 1920, 1080, 60)},
       qhd,
       1600,
       900,
       60,
       2},
      {"16-bit modes count on a 16-bit screen",
       {mode(1, 1600, 900, 60, 16), mode(2, 1920, 1080, 60)},
       mode(9, 2560, 1440, 60, 16),
       1600,
       900,
       60,
       1},
      {"equal size and rate: the first listed",
       {mode(1, 1920, 1080, 60), mode(2, 1920, 1080, 60)},
       qhd,
       1920,
       1080,
       60,
       1},
      {"no modes", {}, qhd, 1920, 1080, 60, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = pick(c.modes, c.current, c.width, c.height, c.rate);
    // ASSERT stops the case before an empty optional could be dereferenced below.
    ASSERT_EQ(index.has_value(), c.chosen_id.has_value());
    if (index) {
      EXPECT_EQ(c.modes[*index].id, *c.chosen_id);
    }
  }
}

class MatchPlayer : public testing::Test {
 protected:
  MatchPlayer() {
    screens.offered = {mode(1, 2560, 1440, 60), mode(2, 1920, 1080, 60), mode(3, 1920, 1080, 144)};
    screens.now = screens.offered[0];
  }
  FakeScreens screens;
  test::RecordingOutput out;
};

TEST_F(MatchPlayer, SwitchesAndPutsTheModeBackWhenTheGuardDrops) {
  {
    auto change = match_player(screens, out, 0, 1920, 1080, 60);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->device(), "DP-1");
    EXPECT_EQ(screens.now, screens.offered[1]);
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             "[display] screen switched to 1920x1080 @ 60 Hz for the player",
                             "@display w=1920 h=1080 hz=60"}));
    // It waited for the server to show the new mode, and it showed at once.
    EXPECT_EQ(screens.calls,
              (std::vector<std::string>{"switch DP-1 1920x1080@60", "wait 5000 ms"}));
    // The fake shows the new mode at once, so none of the 5000 ms bound is spent.
    EXPECT_EQ(screens.waited, std::chrono::milliseconds(0));
  }
  // The closing brace destroyed the guard, which put the first mode back and made the last call.
  EXPECT_EQ(screens.now, screens.offered[0]);
  EXPECT_EQ(screens.calls.back(), "restore DP-1");
  // Two lines come from the switch and two from the restore.
  EXPECT_EQ(out.lines.size(), 4u);
  EXPECT_EQ(out.lines[2], "[display] screen restored");
  EXPECT_EQ(out.lines[3], "@display restored");
}

TEST_F(MatchPlayer, LeavesAScreenAlone) {
  struct Case {
    const char* name;
    std::uint32_t width, height, rate;
  };
  // Already at the chosen size (another rate), and no mode of the player's shape.
  for (const Case& c : {Case{"same size", 2560, 1440, 144}, Case{"other shape", 2560, 1080, 60}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(match_player(screens, out, 0, c.width, c.height, c.rate).has_value());
  }
  EXPECT_TRUE(out.lines.empty());
  // No switch was even tried: the screen set saw no calls at all.
  EXPECT_TRUE(screens.calls.empty());
}

TEST_F(MatchPlayer, ARefusedSwitchSaysSoAndGivesNoGuard) {
  screens.refuse_switch = true;
  EXPECT_FALSE(match_player(screens, out, 0, 1920, 1080, 60).has_value());
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{"[display] could not switch to 1920x1080 (refused)"}));
}

TEST_F(MatchPlayer, ARefusedRestoreIsReportedNotCalledSuccess) {
  auto change = match_player(screens, out, 0, 1920, 1080, 60);
  ASSERT_TRUE(change.has_value());
  screens.refuse_restore = true;
  // The first restore fails and is reported. The second does nothing and reports success, because
  // a restore is attempted only once.
  EXPECT_FALSE(change->restore().ok());
  EXPECT_TRUE(change->restore().ok());  // only once
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[2], "[display] could not restore the screen DP-1 (refused)");
}

TEST_F(MatchPlayer, ListsTheCurrentModeAndTheSortedDistinctModes) {
  screens.offered = {mode(1, 1920, 1080, 60), mode(2, 1280, 720, 60), mode(3, 1920, 1080, 60),
                     mode(4, 1920, 1080, 50), mode(5, 1280, 1024, 75)};
  screens.now = screens.offered[0];
  list_modes(screens, out);
  // The listing drops the duplicate 1920x1080@60 (ids 1 and 3) and sorts by width, height, then
  // rate.
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{"now: 1920x1080 @ 60 Hz", "1280x720 @ 60", "1280x1024 @ 75",
                                      "1920x1080 @ 50", "1920x1080 @ 60"}));
}

}  // namespace
}  // namespace nyro::display

namespace nyro::display {
namespace {

TEST(RefreshRate, ComesFromTheDotClockAndTheTotals) {
  struct Case {
    std::uint32_t clock, htotal, vtotal, flags, hz;
  };
  // Rate is the dot clock over htotal times vtotal. For example, 148500000 / (2200 × 1125) = 60.
  // Double scan halves the result: 25175000 / (800 × 525) ≈ 59.94, then ≈ 29.97, which gives 30.
  // Interlace doubles it: 74250000 / (2200 × 1125) = 30, which gives 60. All zeros yield 0 instead
  // of a division by zero.
  const Case cases[] = {
      {148500000, 2200, 1125, 0, 60},                             // 1920x1080
      {74250000, 1650, 750, 0, 60},                               // 1280x720
      {85500000, 1792, 795, 0, 60},                               // 59.79 rounds up
      {25175000, 800, 525, XCB_RANDR_MODE_FLAG_DOUBLE_SCAN, 30},  // each line twice
      {74250000, 2200, 1125, XCB_RANDR_MODE_FLAG_INTERLACE, 60},  // 1080i: two fields
      {0, 0, 0, 0, 0},                                            // nonsense gives 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock);
    EXPECT_EQ(refresh_rate(c.clock, c.htotal, c.vtotal, c.flags), c.hz);
  }
}

}  // namespace
}  // namespace nyro::display
