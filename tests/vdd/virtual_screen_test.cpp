/*
 * Unit tests that drive VirtualScreen::create, VirtualScreen::remove and probe against a
 * FakeScreens double, and check three things together: the layout in screens.screens, the lines
 * written to a RecordingOutput, and the calls the fake records. Leaving the scope of a
 * VirtualScreen is expected to remove the screen, report it and restore the layout. A failure
 * comes back as a result whose error() text is compared word for word.
 */
#include "vdd/virtual_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "display/fake_screens.h"
#include "support/recording_output.h"

namespace nyro::vdd {
namespace {

using display::FakeScreens;
using display::ScreenEntry;
using std::chrono::milliseconds;

class VirtualScreenTest : public testing::Test {
 protected:
  // A sits left of B at x = -1920, so the tests also show that the layout is rebuilt from x = 0
  // and not kept at its old origin.
  VirtualScreenTest() {
    screens.screens = {{"A", "A", -1920, 0, 1920, 1080}, {"B", "B", 0, 0, 1920, 1080}};
  }
  // Returns a default-constructed ScreenEntry when no screen has that device name, so comparing
  // against a missing screen fails a check instead of reading past the end.
  ScreenEntry entry(const std::string& name) {
    auto it = std::find_if(screens.screens.begin(), screens.screens.end(),
                           [&](const ScreenEntry& s) { return s.device_name == name; });
    return it == screens.screens.end() ? ScreenEntry{} : *it;
  }
  bool removed() {
    return std::count(screens.calls.begin(), screens.calls.end(), "remove VIRTUAL1") == 1;
  }

  FakeScreens screens;
  test::RecordingOutput out;
};

TEST_F(VirtualScreenTest, BecomesTheMainScreenAndTheLayoutComesBackAfterIt) {
  // The two 1280x720 modes differ only in refresh, and the expected 60 Hz line shows that the
  // requested rate is chosen over 50 Hz.
  screens.spare_modes = {{1, 1920, 1080, 60}, {2, 1280, 720, 50}, {3, 1280, 720, 60}};
  {
    auto screen = VirtualScreen::create(screens, out, 1280, 720, 60);
    ASSERT_TRUE(screen.ok()) << screen.error();
    EXPECT_EQ(screen->device_name(), "VIRTUAL1");
    EXPECT_EQ(entry("VIRTUAL1"), (ScreenEntry{"VIRTUAL1", "VIRTUAL1", 0, 0, 1280, 720}));
    // The virtual screen takes x = 0 and the others follow in their old order: A at 0 + 1280 =
    // 1280, B at 1280 + 1920 = 3200.
    EXPECT_EQ(entry("A").x, 1280);
    EXPECT_EQ(entry("B").x, 3200);
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             "[display] virtual screen VIRTUAL1 at 1280x720 @ 60 Hz is now the "
                             "main screen",
                             "@vscreen w=1280 h=720 hz=60"}));
  }
  // The block has ended, so the screen has been removed, and A and B are packed from x = 0 again,
  // with B at 0 + 1920.
  EXPECT_FALSE(screens.find("VIRTUAL1"));
  EXPECT_EQ(entry("A").x, 0);
  EXPECT_EQ(entry("B").x, 1920);
  ASSERT_EQ(out.lines.size(), 4u);
  EXPECT_EQ(out.lines[2], "[display] virtual screen removed");
  EXPECT_EQ(out.lines[3], "@vscreen off");
  // Each change is waited for until the screens show it, and each showed at once.
  EXPECT_EQ(screens.calls,
            (std::vector<std::string>{"add", "wait 5000 ms",  // it appears
                                      "stage VIRTUAL1", "stage A", "stage B", "apply",  //
                                      "wait 5000 ms",                     // it is main
                                      "remove VIRTUAL1", "wait 5000 ms",  // it is gone
                                      "stage A", "stage B", "apply", "wait 5000 ms"}));  // repaired
  // waited grows only when a wait runs out without its change, as the never-appearing case further
  // down shows by reaching 5000 ms.
  EXPECT_EQ(screens.waited, milliseconds(0));
}

TEST_F(VirtualScreenTest, TheOtherScreensMoveByTheWidthItReallyGot) {
  // No 1280x720 mode: the same-shaped 1366x768 is taken, and reported.
  screens.spare_modes = {{1, 1920, 1080, 60}, {2, 1366, 768, 60}};
  auto screen = VirtualScreen::create(screens, out, 1280, 720, 60);
  ASSERT_TRUE(screen.ok()) << screen.error();
  // A width of 1366 instead of 1280 puts A at 1366 and B at 1366 + 1920 = 3286.
  EXPECT_EQ(entry("A").x, 1366);
  EXPECT_EQ(entry("B").x, 3286);
  EXPECT_EQ(out.lines[0],
            "[display] virtual screen VIRTUAL1 at 1366x768 @ 60 Hz is now the main screen");
  EXPECT_EQ(out.lines[1], "@vscreen w=1366 h=768 hz=60");
}

TEST_F(VirtualScreenTest, AFailedCreationSaysWhyAndLeavesNoScreenBehind) {
  // Each case breaks one step of creation, and was_added tells whether the spare output had
  // already been switched on, which decides whether a removal and its two report lines must
  // follow.
  struct Case {
    const char* name;
    std::function<void(FakeScreens&)> setup;
    std::string error;
    bool was_added;
  };
  const std::vector<Case> cases = {
      {"no spare output", [](FakeScreens& s) { s.spare = false; },
       "the X server has no spare output", false},
      {"switching on refused", [](FakeScreens& s) { s.add_fails = true; },
       "the X server did not switch the spare output on (refused)", false},
      {"never shows up", [](FakeScreens& s) { s.notices_before_it_shows = -1; },
       "the virtual screen did not appear", true},
      {"no modes", [](FakeScreens& s) { s.spare_modes.clear(); },
       "the virtual screen has no 1280x720 mode", true},
      {"layout refused", [](FakeScreens& s) { s.refuse_layout = true; },
       "the X server refused the new screen layout (refused)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScreens fresh;
    fresh.screens = {{"A", "A", 0, 0, 1920, 1080}};
    c.setup(fresh);
    test::RecordingOutput lines;
    auto screen = VirtualScreen::create(fresh, lines, 1280, 720, 60);
    ASSERT_FALSE(screen.ok());
    EXPECT_EQ(screen.error(), c.error);
    EXPECT_FALSE(fresh.find("VIRTUAL1"));
    // There must be exactly one removal when the output was added and none otherwise, so cleanup
    // after a failure neither skips nor repeats it.
    EXPECT_EQ(std::count(fresh.calls.begin(), fresh.calls.end(), "remove VIRTUAL1"),
              c.was_added ? 1 : 0);
    if (c.was_added) {
      EXPECT_EQ(lines.lines,
                (std::vector<std::string>{"[display] virtual screen removed", "@vscreen off"}));
    } else {
      EXPECT_TRUE(lines.lines.empty());
    }
  }
}

TEST_F(VirtualScreenTest, WaitsUpToFiveSecondsOfChangeNoticesForTheScreenToShowUp) {
  // With -1 the screen never appears, so the whole 5000 ms bound is waited out.
  screens.notices_before_it_shows = -1;
  EXPECT_FALSE(VirtualScreen::create(screens, out, 1280, 720, 60).ok());
  EXPECT_EQ(screens.waited, milliseconds(5000));

  // A screen that shows only after many notices is still found, and nothing waits out its bound.
  FakeScreens late;
  late.notices_before_it_shows = 30;
  auto screen = VirtualScreen::create(late, out, 1280, 720, 60);
  ASSERT_TRUE(screen.ok()) << screen.error();
  EXPECT_TRUE(late.find("VIRTUAL1"));
  (void)screen->remove();
  EXPECT_EQ(late.waited, milliseconds(0));
}

TEST_F(VirtualScreenTest, ARefusedRemovalIsReportedNotCalledSuccess) {
  auto screen = VirtualScreen::create(screens, out, 1280, 720, 60);
  ASSERT_TRUE(screen.ok());
  screens.refuse_remove = true;
  EXPECT_FALSE(screen->remove().ok());
  EXPECT_TRUE(screen->remove().ok());  // only once
  // The refused removal writes one failure line and no "@vscreen off", so there are three lines:
  // the two from create and this one.
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[2], "[display] could not remove the virtual screen VIRTUAL1 (refused)");
}

TEST_F(VirtualScreenTest, TheDiagnosticListsTheScreensAndModes) {
  // The screen list has a single screen, and the modes are two refreshes of 1280x720 given as 60
  // then 50, plus one 1920x1080.
  screens.screens = {{"A", "A", 0, 0, 1920, 1080}};
  screens.spare_modes = {{1, 1280, 720, 60}, {2, 1280, 720, 50}, {3, 1920, 1080, 60}};
  milliseconds held{0};
  // The hold of 3 is in seconds: the callback receives it as milliseconds, and held adds up to
  // 3000.
  probe(screens, out, 1280, 720, 3, [&](milliseconds wait) { held += wait; });
  // The refresh rates of one size are merged into one line in ascending order, 50/60, although
  // they were given 60 then 50.
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{
                "spare RandR output found (version 1.6)",
                R"(screens before: [("A", "A", (0, 0), (1920, 1080))])",
                "[display] virtual screen VIRTUAL1 at 1280x720 @ 60 Hz is now the main screen",
                "@vscreen w=1280 h=720 hz=60",
                R"(screens with the virtual one: [("A", "A", (1280, 0), (1920, 1080)), )"
                R"(("VIRTUAL1", "VIRTUAL1", (0, 0), (1280, 720))])",
                "virtual screen modes:", "  1280x720 @ 50/60", "  1920x1080 @ 60",
                "[display] virtual screen removed", "@vscreen off",
                R"(screens after: [("A", "A", (0, 0), (1920, 1080))])"}));
  EXPECT_EQ(held, milliseconds(3000));  // only the hold is timed, the rest waits for changes
  EXPECT_EQ(screens.waited, milliseconds(0));

  FakeScreens none;
  none.spare = false;
  test::RecordingOutput lines;
  probe(none, lines, 1280, 720, 0, [](milliseconds) {});
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"spare RandR output: not reachable"}));

  FakeScreens refused;
  refused.screens = {{"A", "A", 0, 0, 1920, 1080}};
  refused.refuse_layout = true;
  test::RecordingOutput refused_lines;
  // A refused layout ends the output with a "failed:" line that carries the same error text create
  // returns.
  probe(refused, refused_lines, 1280, 720, 0, [](milliseconds) {});
  EXPECT_EQ(refused_lines.lines.back(),
            "failed: the X server refused the new screen layout (refused)");
}

TEST_F(VirtualScreenTest, TheDiagnosticHoldsAnyHoldTimeWithoutOverflow) {
  screens.screens = {{"A", "A", 0, 0, 1920, 1080}};
  // Holds are in seconds, so 9'223'372'036'854'776 s is 9'223'372'036'854'776'000 ms, just past
  // the signed 64-bit maximum of 9'223'372'036'854'775'807. That value and the uint64 maximum must
  // both come out as milliseconds::max().
  for (std::uint64_t hold : {std::uint64_t{7}, std::uint64_t{9'223'372'036'854'776},
                             std::uint64_t{18'446'744'073'709'551'615u}}) {
    SCOPED_TRACE(hold);
    FakeScreens fresh = screens;
    milliseconds longest{0};
    test::RecordingOutput lines;
    probe(fresh, lines, 1280, 720, hold,
          [&](milliseconds wait) { longest = std::max(longest, wait); });
    if (hold == 7)
      EXPECT_EQ(longest, milliseconds(7000));
    else
      EXPECT_EQ(longest, milliseconds::max());
  }
}

}  // namespace
}  // namespace nyro::vdd
