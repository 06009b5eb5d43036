// The Linux events of a virtual Xbox 360 controller, and its rumble effects.
#include "host/input/pad_events.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <map>

namespace nyro::host::input {
namespace {

// Collapses the event list to one value per (type, code) pair. If a pair came twice, its later
// value would win.
std::map<std::pair<int, int>, int> by_code(const proto::PadState& s) {
  std::map<std::pair<int, int>, int> m;
  for (const PadEvent& e : pad_events(s)) m[{e.type, e.code}] = e.value;
  return m;
}

// Triggers and X axes pass through unchanged, and the Y axes are flipped bitwise. 32767 becomes
// -32768, and -32768 becomes 32767. Up and Left on the D-pad give a hat of (-1, -1).
TEST(PadEvents, ButtonsTriggersSticksAndHat) {
  proto::PadState s;
  s.present = true;
  s.buttons = PadButton::A | PadButton::Y | PadButton::LeftShoulder | PadButton::Start |
              PadButton::Guide | PadButton::RightThumb | PadButton::Up | PadButton::Left;
  s.left_trigger = 7;
  s.right_trigger = 255;
  s.left_x = -32768;
  s.left_y = 32767;  // pushed fully up
  s.right_x = 1000;
  s.right_y = -32768;  // fully down
  auto m = by_code(s);
  EXPECT_EQ((m[{EV_KEY, BTN_A}]), 1);
  EXPECT_EQ((m[{EV_KEY, BTN_B}]), 0);
  EXPECT_EQ((m[{EV_KEY, BTN_X}]), 0);
  EXPECT_EQ((m[{EV_KEY, BTN_Y}]), 1);
  EXPECT_EQ((m[{EV_KEY, BTN_TL}]), 1);
  EXPECT_EQ((m[{EV_KEY, BTN_TR}]), 0);
  EXPECT_EQ((m[{EV_KEY, BTN_START}]), 1);
  EXPECT_EQ((m[{EV_KEY, BTN_SELECT}]), 0);
  EXPECT_EQ((m[{EV_KEY, BTN_MODE}]), 1);
  EXPECT_EQ((m[{EV_KEY, BTN_THUMBR}]), 1);
  EXPECT_EQ((m[{EV_ABS, ABS_Z}]), 7);
  EXPECT_EQ((m[{EV_ABS, ABS_RZ}]), 255);
  EXPECT_EQ((m[{EV_ABS, ABS_X}]), -32768);
  EXPECT_EQ((m[{EV_ABS, ABS_Y}]), -32768) << "up is negative on Linux";
  EXPECT_EQ((m[{EV_ABS, ABS_RX}]), 1000);
  EXPECT_EQ((m[{EV_ABS, ABS_RY}]), 32767);
  EXPECT_EQ((m[{EV_ABS, ABS_HAT0X}]), -1);
  EXPECT_EQ((m[{EV_ABS, ABS_HAT0Y}]), -1);
  const auto events = pad_events(s);
  EXPECT_EQ(events.back(), (PadEvent{EV_SYN, SYN_REPORT, 0})) << "one report, ended once";
}

// Opposite D-pad directions cancel to 0, and Right and Down are +1 on their hat axis.
TEST(PadEvents, HatDirections) {
  struct Case {
    std::uint16_t buttons;
    int x, y;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{PadButton::Right, 1, 0}, Case{PadButton::Down, 0, 1},
                        Case{PadButton::Left | PadButton::Right, 0, 0},
                        Case{PadButton::Down | PadButton::Right, 1, 1}}) {
    proto::PadState s;
    s.buttons = c.buttons;
    auto m = by_code(s);
    EXPECT_EQ((m[{EV_ABS, ABS_HAT0X}]), c.x) << c.buttons;
    EXPECT_EQ((m[{EV_ABS, ABS_HAT0Y}]), c.y) << c.buttons;
  }
}

// The motors take the high byte of each 16-bit strength: 0xFFFF gives 255, 0x8000 gives 128,
// 0x0100 gives 1, and 0x1000 and 0x2000 give 16 and 32. Playing with count 0 stops both motors.
TEST(RumbleEffects, PlayStopAndErase) {
  RumbleEffects fx;
  EXPECT_FALSE(fx.play(0, 1).has_value()) << "never uploaded";
  fx.upload(0, 0xFFFF, 0x8000);
  fx.upload(1, 0x0100, 0);
  EXPECT_EQ(fx.play(0, 1), (Motors{255, 128}));
  // A repeat count of 3 plays the same strengths as a count of 1.
  EXPECT_EQ(fx.play(1, 3), (Motors{1, 0}));
  EXPECT_EQ(fx.play(0, 0), (Motors{0, 0})) << "stopping";
  fx.upload(0, 0x1000, 0x2000);  // changed in place
  EXPECT_EQ(fx.play(0, 1), (Motors{16, 32}));
  fx.erase(0);
  EXPECT_FALSE(fx.play(0, 1).has_value());
}

}  // namespace
}  // namespace nyro::host::input
