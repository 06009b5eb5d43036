/*
 * Tests InputCapture, which turns SDL key, button, wheel, motion and focus events into proto
 * InputEvents passed to a callback. It also carries out the Ctrl+Alt+Shift hotkeys through
 * WindowActions and, when testing keys, writes "@keytest" lines to a LineSink. The Capture fixture
 * builds one capture from its settings, and a test that changes the settings calls make() again.
 * The pure helpers picture_area, absolute_position and first_client_size are checked with worked
 * numbers.
 */
#include "client/window/input_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/window/picture_area.h"
#include "support/status_text.h"

namespace nyro::client::window {
namespace {

using proto::InputEvent;
using proto::InputTag;

// Records the name of each window action in the order it was called.
struct FakeActions final : WindowActions {
  void quit() override { done.push_back("quit"); }
  void toggle_fullscreen() override { done.push_back("fullscreen"); }
  void set_relative(bool on) override { done.push_back(on ? "relative on" : "relative off"); }
  std::vector<std::string> done;
};

// Stores status lines as text via test::line_text, so tests can compare plain strings.
struct RecordedLines final : proto::LineSink {
  void status(const proto::StatusLine& line) override { lines.push_back(test::line_text(line)); }
  void print(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

struct Capture : testing::Test {
  std::vector<InputEvent> events;
  RecordedLines sink;
  // An alias so tests can write `lines` instead of `sink.lines`.
  std::vector<std::string>& lines = sink.lines;
  FakeActions actions;
  CaptureSettings settings;
  std::unique_ptr<InputCapture> capture;

  // Replaces the capture with a new one built from the current settings. The callback appends to
  // `events`, which therefore survives a rebuild.
  void make() {
    capture = std::make_unique<InputCapture>([&](const InputEvent& e) { events.push_back(e); },
                                             actions, settings, &sink);
  }
  void SetUp() override { make(); }
  void press(SDL_Scancode c, SDL_Keycode k, Modifiers m = {}) {
    // The fourth argument false marks a first press rather than a key repeat.
    capture->key(c, k, true, false, m);
  }
  void release(SDL_Scancode c, SDL_Keycode k, Modifiers m = {}) {
    capture->key(c, k, false, false, m);
  }
};

InputEvent key(std::int32_t scan, bool pressed, bool extended = false) {
  // The second value packs pressed in bit 0 and extended in bit 1, so an extended press is 3 and a
  // plain release is 0.
  return {InputTag::Key, scan, (pressed ? 1 : 0) + (extended ? 2 : 0)};
}

// Sets all three modifier flags, the chord that turns F, M and Q into hotkeys.
constexpr Modifiers kAll{true, true, true};

TEST_F(Capture, KeysGoOutWithScanCodeAndFlags) {
  press(SDL_SCANCODE_A, SDLK_a);
  release(SDL_SCANCODE_A, SDLK_a);
  press(SDL_SCANCODE_RCTRL, SDLK_RCTRL);
  // A key with no PC scan code sends nothing.
  press(SDL_SCANCODE_UNKNOWN, 0);
  // RCTRL shares 0x1D with LCTRL but is extended, so its press carries b == 3.
  // SDL_SCANCODE_UNKNOWN adds no event.
  EXPECT_EQ(events,
            (std::vector<InputEvent>{key(0x1E, true), key(0x1E, false), key(0x1D, true, true)}));
}

TEST_F(Capture, HotkeysActReleaseHeldKeysAndSendNoKeyOfTheirOwn) {
  struct Row {
    SDL_Keycode letter;
    const char* action;
  };
  // M switches game-mouse mode on from its initial off state, hence "relative on".
  for (Row row : {Row{SDLK_f, "fullscreen"}, Row{SDLK_m, "relative on"}, Row{SDLK_q, "quit"}}) {
    events.clear();
    actions.done.clear();
    make();
    press(SDL_SCANCODE_W, SDLK_w);
    press(SDL_SCANCODE_LCTRL, SDLK_LCTRL);
    capture->key(SDL_SCANCODE_F, row.letter, true, false, kAll);
    capture->key(SDL_SCANCODE_F, row.letter, true, true, kAll);  // the key repeats: acts once
    capture->key(SDL_SCANCODE_F, row.letter, false, false, {});  // its release is not sent
    ASSERT_EQ(actions.done, std::vector<std::string>{row.action}) << row.action;
    if (std::string(row.action) == "quit") {
      // Only the presses of W and LCTRL were sent: quit sends no releases.
      EXPECT_EQ(events.size(), 2u);  // the window goes; nothing more is sent
    } else {
      // Both held keys released, in either order, and nothing for the letter itself.
      ASSERT_EQ(events.size(), 4u) << row.action;
      // Both releases carry b == 0, meaning not pressed and not extended, which fits W and LCTRL.
      EXPECT_EQ(events[2].b, 0);
      EXPECT_EQ(events[3].b, 0);
    }
  }
}

TEST_F(Capture, AHotkeyLetterNeverLeavesAKeyDownOnTheHost) {
  // Held on after the modifiers are let go, the letter repeats without them.
  capture->key(SDL_SCANCODE_F, SDLK_f, true, false, kAll);
  // The press was taken as a hotkey, so its repeat is dropped even with no modifiers held.
  capture->key(SDL_SCANCODE_F, SDLK_f, true, true, {});
  capture->key(SDL_SCANCODE_F, SDLK_f, false, false, {});
  EXPECT_TRUE(events.empty());
  // The hotkey's release went elsewhere; the next ordinary press is sent with its release.
  capture->key(SDL_SCANCODE_M, SDLK_m, true, false, kAll);
  // M was pressed as a hotkey and never released. The focus loss and regain clear that before the
  // plain M below.
  capture->focus_changed(false);
  capture->focus_changed(true);
  events.clear();
  press(SDL_SCANCODE_M, SDLK_m);
  release(SDL_SCANCODE_M, SDLK_m);
  EXPECT_EQ(events, (std::vector<InputEvent>{key(0x32, true), key(0x32, false)}));
}

TEST_F(Capture, OtherLettersWithTheThreeModifiersAreOrdinaryKeys) {
  // X is not a hotkey letter, so even with the chord it goes out as an ordinary press of 0x2D.
  capture->key(SDL_SCANCODE_X, SDLK_x, true, false, kAll);
  EXPECT_EQ(events, (std::vector<InputEvent>{key(0x2D, true)}));
  EXPECT_TRUE(actions.done.empty());
  // Two modifiers are not enough.
  capture->key(SDL_SCANCODE_F, SDLK_f, true, false, Modifiers{true, true, false});
  EXPECT_TRUE(actions.done.empty());
}

TEST_F(Capture, ChangedLettersAreHonoured) {
  settings.full_letter = 'K';
  make();
  capture->key(SDL_SCANCODE_K, SDLK_k, true, false, kAll);
  // With full_letter set to K, F with the chord no longer triggers full screen. Only the K press
  // acts.
  capture->key(SDL_SCANCODE_F, SDLK_f, true, false, kAll);
  EXPECT_EQ(actions.done, std::vector<std::string>{"fullscreen"});
}

TEST_F(Capture, LosingTheFocusReleasesHeldKeysAndLeavesGameMouseMode) {
  press(SDL_SCANCODE_W, SDLK_w);
  press(SDL_SCANCODE_LEFT, SDLK_LEFT);
  release(SDL_SCANCODE_W, SDLK_w);
  capture->set_relative(true);
  events.clear();
  capture->focus_changed(false);
  // W was already released, so only Left, still held, is released, as extended 0x4B.
  EXPECT_EQ(events, (std::vector<InputEvent>{key(0x4B, false, true)}));
  EXPECT_FALSE(capture->relative());
  // Losing focus turns relative mode off through the actions as well as in the capture.
  EXPECT_EQ(actions.done, (std::vector<std::string>{"relative on", "relative off"}));
  // Nothing held any more: a second loss sends nothing.
  events.clear();
  capture->focus_changed(false);
  EXPECT_TRUE(events.empty());
}

TEST_F(Capture, CapturedSystemKeysAreReportedWhenTesting) {
  settings.test_keys = true;
  make();
  press(SDL_SCANCODE_LGUI, SDLK_LGUI);
  release(SDL_SCANCODE_LGUI, SDLK_LGUI);
  press(SDL_SCANCODE_TAB, SDLK_TAB, Modifiers{false, true, false});
  release(SDL_SCANCODE_TAB, SDLK_TAB);
  press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, Modifiers{true, false, false});
  release(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  press(SDL_SCANCODE_TAB, SDLK_TAB);  // Tab alone is no system key
  release(SDL_SCANCODE_TAB, SDLK_TAB);
  // Each system-key chord gives one line for its press (up=0) and one for its release (up=1).
  // Plain Tab gives none.
  EXPECT_EQ(lines, (std::vector<std::string>{"@keytest vk=91 up=0", "@keytest vk=91 up=1",
                                             "@keytest vk=9 up=0", "@keytest vk=9 up=1",
                                             "@keytest vk=27 up=0", "@keytest vk=27 up=1"}));
  // Four keys pressed and released give eight events. The modifiers were passed only as flags, so
  // they add no key events.
  EXPECT_EQ(events.size(), 8u);  // the keys themselves go to the host in every case
}

TEST_F(Capture, NoReportsWithoutKeyCaptureOrFocus) {
  settings.test_keys = true;
  settings.capture_keys = false;
  make();
  // With capture_keys false, no report is written even in test mode.
  press(SDL_SCANCODE_LGUI, SDLK_LGUI);
  settings.capture_keys = true;
  make();
  // Without focus, the RGUI press writes no report either.
  capture->focus_changed(false);
  press(SDL_SCANCODE_RGUI, SDLK_RGUI);
  EXPECT_TRUE(lines.empty());
}

TEST(AbsolutePosition, AFullHdStreamInASquareWindow) {
  const Rect picture = picture_area(1920, 1080, 1000, 1000);
  // The fields read as left, top, right, bottom. 1000 * 1080 / 1920 = 562.5 rows tall, and (1000 -
  // 562) / 2 = 219 gives top 219 and bottom 781.
  EXPECT_EQ(picture, (Rect{0, 219, 1000, 781}));
  struct Row {
    int x, y, ax, ay;
  };
  // The offset inside the picture scales by 65535 / (size - 1): x 500 gives 500 * 65535 / 999 =
  // 32800. Points outside the picture, such as y 100 above its top or x -5, are clamped to 0 or
  // 65535.
  for (Row r : {Row{0, 219, 0, 0}, Row{999, 780, 65535, 65535}, Row{500, 100, 32800, 0},
                Row{-5, 990, 0, 65535}}) {
    auto [ax, ay] = absolute_position(r.x, r.y, picture);
    EXPECT_EQ(ax, r.ax) << r.x << "," << r.y;
    EXPECT_EQ(ay, r.ay) << r.x << "," << r.y;
  }
  // A picture one pixel wide maps everything to its edge without dividing by zero.
  EXPECT_EQ(absolute_position(3, 3, Rect{0, 0, 1, 1}), std::make_pair(65535, 65535));
}

TEST_F(Capture, MouseButtonsWheelAndModes) {
  // SDL buttons 1, 3, 2, 4 and 5 become wire buttons 0 through 4 in that order. Button 9 has no
  // wire number and is dropped.
  for (std::uint8_t b : {1, 3, 2, 4, 5}) capture->button(b, true);
  capture->button(1, false);
  capture->button(9, true);  // no such button on the wire
  // One notch is 120 units. The event's second value is the axis: 0 for the y wheel, 1 for the x
  // wheel.
  capture->wheel(0, 1);
  capture->wheel(0, -2);
  capture->wheel(1, 0);
  // A fine wheel: quarter notches add up to whole units.
  capture->wheel(0, 0.25f);
  // 0.005 notch is 0.6 of a unit and sends nothing. The second one brings the total to 1.2, which
  // sends 1 and leaves the remainder pending.
  capture->wheel(0, 0.005f);
  capture->wheel(0, 0.005f);
  EXPECT_EQ(events, (std::vector<InputEvent>{{InputTag::Button, 0, 1},
                                             {InputTag::Button, 1, 1},
                                             {InputTag::Button, 2, 1},
                                             {InputTag::Button, 3, 1},
                                             {InputTag::Button, 4, 1},
                                             {InputTag::Button, 0, 0},
                                             {InputTag::Wheel, 120, 0},
                                             {InputTag::Wheel, -240, 0},
                                             {InputTag::Wheel, 120, 1},
                                             {InputTag::Wheel, 30, 0},
                                             {InputTag::Wheel, 1, 0}}));
  events.clear();
  const Rect picture{0, 0, 100, 100};
  // x 99 is the last column of a 100-wide picture, so it maps to 65535.
  capture->motion(99, 0, picture);
  capture->relative_motion(5, 5);  // not in game-mouse mode: nothing
  capture->set_relative(true);
  capture->motion(10, 10, picture);  // in game-mouse mode only relative moves count
  capture->relative_motion(-3, 4);
  // A zero relative move sends nothing.
  capture->relative_motion(0, 0);
  EXPECT_EQ(events, (std::vector<InputEvent>{{InputTag::MoveAbsolute, 65535, 0},
                                             {InputTag::MoveRelative, -3, 4}}));
}

TEST(FirstClientSize, TheStreamsShapeInThreeQuartersOfTheScreen) {
  // Three quarters of 1920x1080 is 1440x810. A 1280x1024 stream is limited by height: 810 * 1280 /
  // 1024 = 1012.5, rounded down to 1012. A 0x0 stream gives the same size as 1920x1080. A 320x200
  // screen still gives 480x270.
  EXPECT_EQ(first_client_size(1920, 1080, 1920, 1080), std::make_pair(1440u, 810u));
  EXPECT_EQ(first_client_size(1280, 1024, 1920, 1080), std::make_pair(1012u, 810u));
  EXPECT_EQ(first_client_size(0, 0, 1920, 1080), std::make_pair(1440u, 810u));
  EXPECT_EQ(first_client_size(1920, 1080, 320, 200), std::make_pair(480u, 270u));
}

}  // namespace
}  // namespace nyro::client::window
