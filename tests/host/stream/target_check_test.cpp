/*
 * Tests TargetCheck::run against FakeWindows, an in-memory WindowSystem that records each
 * bring_to_front call. run resolves the Target held in Shared to a TargetView, and may rewrite the
 * stored window id. The view holds a state, a source rectangle clipped to the captured output, and
 * a move_to when the window sits on another monitor. Every case rebuilds the same windows, so one
 * case cannot leak into the next.
 */
#include "host/stream/target_check.h"

#include <gtest/gtest.h>

#include <map>

#include "apps/window_filter.h"

namespace nyro::host::stream {
namespace {

struct FakeWindow {
  std::string exe;
  std::optional<Rect> client;  // nothing: minimised
  std::int32_t area = 0;       // for find_by_exe
};

class FakeWindows final : public WindowSystem {
 public:
  std::map<std::int64_t, FakeWindow> windows;
  std::vector<std::int64_t> fronted;

  bool is_window(std::int64_t window_id) override { return windows.count(window_id) != 0; }
  std::string exe_of(std::int64_t window_id) override {
    return is_window(window_id) ? windows[window_id].exe : std::string();
  }
  // Matches the exe name case-insensitively, and among matches keeps the largest area. The last
  // argument is whether the fake window lacks a client rect.
  std::optional<apps::AppWindow> find_by_exe(const std::string& exe) override {
    std::optional<apps::AppWindow> best;
    for (auto& [window_id, w] : windows) {
      if (apps::ascii_iequal(w.exe, exe) && (!best || w.area > best->w)) {
        best = apps::AppWindow{window_id, "", w.exe, w.area, 1, !w.client};
      }
    }
    return best;
  }
  // A missing id and a minimised window both give nullopt.
  std::optional<Rect> client_rect(std::int64_t window_id) override {
    return is_window(window_id) ? windows[window_id].client : std::nullopt;
  }
  void bring_to_front(std::int64_t window_id) override { fronted.push_back(window_id); }
};

const Rect kOutput{0, 0, 1920, 1080};
const std::vector<Monitor> kOneMonitor = {{kOutput, true}};

TEST(TargetCheck, ResolvesTheSharedWindow) {
  struct Case {
    const char* what;
    Target target;
    TargetState state;
    Rect source;
    std::int64_t stored;  // the target's window afterwards
  };
  // A stale or foreign handle with a name is replaced by the largest window of that program, here
  // 10. Window 30 is clipped from 1800..2100 to 1800..1920. Window 50, 26 wide, is clipped to
  // 0..16 and still passes. So the 16-pixel minimum the 15-wide case fails is applied after
  // clipping.
  const Case cases[] = {
      {"whole screen", {}, TargetState::Screen, kOutput, 0},
      {"live handle", {"", 10}, TargetState::Window, {100, 100, 900, 700}, 10},
      {"live handle of the program, any case",
       {"GAME", 10},
       TargetState::Window,
       {100, 100, 900, 700},
       10},
      {"handle of another program: found by name",
       {"game", 30},
       TargetState::Window,
       {100, 100, 900, 700},
       10},
      {"dead handle: found by name", {"game", 99}, TargetState::Window, {100, 100, 900, 700}, 10},
      {"dead handle, no name", {"", 99}, TargetState::Missing, {}, 99},
      {"program with no window", {"other", 0}, TargetState::Missing, {}, 0},
      {"minimised", {"", 20}, TargetState::Missing, {}, 20},
      {"partly off the screen: clipped",
       {"", 30},
       TargetState::Window,
       {1800, 1000, 1920, 1080},
       30},
      {"15 wide", {"", 40}, TargetState::Missing, {}, 40},
      {"16 x 16", {"", 50}, TargetState::Window, {0, 0, 16, 16}, 50},
  };
  for (const auto& c : cases) {
    FakeWindows fake;
    fake.windows[10] = {"game", Rect{100, 100, 900, 700}, 800};
    fake.windows[20] = {"game", std::nullopt, 0};
    fake.windows[30] = {"tool", Rect{1800, 1000, 2100, 1300}, 300};
    fake.windows[40] = {"thin", Rect{0, 0, 15, 200}, 15};
    fake.windows[50] = {"tiny", Rect{-10, -10, 16, 16}, 16};
    Shared shared(c.target);
    TargetCheck check(fake);
    const TargetView view = check.run(shared, kOutput, kOneMonitor);
    EXPECT_EQ(view.state, c.state) << c.what;
    if (c.state != TargetState::Missing) {
      EXPECT_EQ(view.source, c.source) << c.what;
    }
    EXPECT_EQ(shared.get_target().window, c.stored) << c.what;
  }
}

// TargetCheck remembers that it has brought the shared window forward, and does so only once until
// forget_front.
TEST(TargetCheck, BringsAWindowToTheFrontOncePerShare) {
  FakeWindows fake;
  fake.windows[20] = {"game", std::nullopt, 0};  // minimised when shared
  Shared shared(Target{"game", 0});
  TargetCheck check(fake);

  EXPECT_EQ(check.run(shared, kOutput, kOneMonitor).state, TargetState::Missing);
  EXPECT_EQ(fake.fronted, std::vector<std::int64_t>{20});
  // It came back: shown from the next check on, without asking again.
  fake.windows[20].client = Rect{0, 0, 800, 600};
  EXPECT_EQ(check.run(shared, kOutput, kOneMonitor).state, TargetState::Window);
  // Minimised again by the user: missing, and left minimised.
  fake.windows[20].client.reset();
  EXPECT_EQ(check.run(shared, kOutput, kOneMonitor).state, TargetState::Missing);
  EXPECT_EQ(fake.fronted.size(), 1u);
  // Shared again: brought back once more.
  check.forget_front();
  EXPECT_EQ(check.run(shared, kOutput, kOneMonitor).state, TargetState::Missing);
  EXPECT_EQ(fake.fronted.size(), 2u);
  // A program with no window has nothing to bring forward.
  Shared none(Target{"other", 0});
  check.forget_front();
  (void)check.run(none, kOutput, kOneMonitor);
  EXPECT_EQ(fake.fronted.size(), 2u);
}

TEST(TargetCheck, AWindowOnAnotherMonitorIsFollowed) {
  const Rect right{1920, 0, 3840, 1080};
  const std::vector<Monitor> two = {{kOutput, true}, {right, false}};
  FakeWindows fake;
  fake.windows[10] = {"game", Rect{1800, 100, 2600, 700}, 800};  // mostly on the right one
  Shared shared(Target{"", 10});
  TargetCheck check(fake);

  // The window overlaps the right monitor more, so while kOutput is captured it is Missing.
  // move_to names the monitor to capture instead.
  const TargetView away = check.run(shared, kOutput, two);
  EXPECT_EQ(away.state, TargetState::Missing);
  ASSERT_TRUE(away.move_to);
  EXPECT_EQ(*away.move_to, right);
  EXPECT_TRUE(fake.fronted.empty());  // only once it is captured

  const TargetView there = check.run(shared, right, two);
  EXPECT_EQ(there.state, TargetState::Window);
  EXPECT_FALSE(there.move_to);
  // Once the right monitor is captured, the window is clipped at its left edge, 1800 becoming
  // 1920, and is brought to the front then.
  EXPECT_EQ(there.source, (Rect{1920, 100, 2600, 700}));
  EXPECT_EQ(fake.fronted, std::vector<std::int64_t>{10});
}

TEST(TargetCheck, StateWords) {
  EXPECT_STREQ(state_word(TargetState::Screen), "screen");
  EXPECT_STREQ(state_word(TargetState::Window), "window");
  EXPECT_STREQ(state_word(TargetState::Missing), "missing");
}

}  // namespace
}  // namespace nyro::host::stream
