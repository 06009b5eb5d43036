/*
 * Tests choose_monitor and monitor_of. A wished rectangle wins when a monitor matches it. A strict
 * wish with no match gives none; otherwise the primary monitor, then the one at (0, 0), then the
 * first is used. A window belongs to the monitor it overlaps most, or the nearest when it overlaps
 * none.
 */
#include "host/stream/monitors.h"

#include <gtest/gtest.h>

namespace nyro::host::stream {
namespace {

const Monitor kLeft{{-1920, 0, 0, 1080}, false};
const Monitor kMain{{0, 0, 1920, 1080}, false};
// The only primary monitor, and the only one 1440 tall. The window case at y 1000..1400 depends on
// that height.
const Monitor kRight{{1920, 0, 4480, 1440}, true};

TEST(Monitors, WhichOneIsCaptured) {
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    CaptureWish wish;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"the primary one", {kLeft, kMain, kRight}, {}, 2},
      {"else the one at (0, 0)", {kLeft, kMain}, {}, 1},
      {"else the first", {kLeft, Monitor{{1920, 0, 3840, 1080}, false}}, {}, 0},
      {"none at all", {}, {}, std::nullopt},
      {"the wished one", {kLeft, kMain, kRight}, {kLeft.rect, true}, 0},
      {"wished one gone, strict", {kMain, kRight}, {kLeft.rect, true}, std::nullopt},
      {"wished one gone, not strict", {kMain, kRight}, {kLeft.rect, false}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_monitor(c.monitors, c.wish), c.want) << c.what;
}

TEST(Monitors, WhichOneAWindowIsOn) {
  const std::vector<Monitor> all = {kLeft, kMain, kRight};
  struct Case {
    Rect window;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {{100, 100, 900, 700}, 1},       {{-300, 100, 200, 700}, 0},  // more on the left one
      {{-100, 100, 400, 700}, 1},                                   // more on the main one
      {{1800, 1000, 2500, 1400}, 2},                                // the main one ends at 1080
      {{5000, 100, 5400, 400}, 2},  // off every monitor: the nearest
      {{-3000, 2000, -2900, 2100}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitor_of(c.window, all), c.want) << c.window.left << "," << c.window.top;
  }
  EXPECT_EQ(monitor_of({0, 0, 10, 10}, {}), std::nullopt);
}

}  // namespace
}  // namespace nyro::host::stream
