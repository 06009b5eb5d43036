// A guest's input injected through XTEST into a virtual display: a test client records the key
// and button events, the server tells where the pointer went.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "host/input/fake_pads.h"
#include "host/input/injector.h"
#include "host/input/xtest_desktop.h"
#include "support/x_input_recorder.h"

namespace nyro::host::input {
namespace {

using proto::InputEvent;
using proto::InputRecord;
using proto::InputTag;
using test::XInputEvent;

// Keeps only the X event type and its detail, the keycode or button, so whole event lists compare
// as small pairs.
struct Seen {
  std::uint8_t type;
  std::uint8_t detail;
  friend bool operator==(const Seen&, const Seen&) = default;
};
std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << "{" << int(s.type) << " " << int(s.detail) << "}";
}

std::vector<Seen> seen(const std::vector<XInputEvent>& events) {
  std::vector<Seen> out;
  for (const auto& e : events) out.push_back({e.type, e.detail});
  return out;
}

constexpr std::uint8_t P = XCB_KEY_PRESS, R = XCB_KEY_RELEASE;
constexpr std::uint8_t BP = XCB_BUTTON_PRESS, BR = XCB_BUTTON_RELEASE;

// The whole 1280 x 720 screen in a 1920 x 1080 frame.
stream::Mapping whole_screen() {
  // The source starts at the default left and top. Frame (960, 540) maps to (640, 360).
  stream::Mapping m;
  m.frame_width = 1920;
  m.frame_height = 1080;
  m.content_right = 1920;
  m.content_bottom = 1080;
  m.source_right = 1280;
  m.source_bottom = 720;
  m.valid = true;
  return m;
}

// recorder_ is declared before injector_, so it is built first and destroyed after. Releases sent
// while injector_ dies therefore still reach it.
class InputX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(recorder_.ready());
    injector_ = make();
  }

  // If XTEST cannot be opened, the test fails but goes on with a null desktop rather than
  // crashing.
  std::unique_ptr<Injector> make() {
    auto desktop = XTestDesktop::open();
    if (!desktop) ADD_FAILURE() << desktop.error();
    return std::make_unique<Injector>(desktop ? std::move(*desktop) : nullptr, bus_,
                                      Lines{[](auto) {}, [](auto) {}});
  }

  // Gives every record the next number, so the injector's drop of numbers it has already taken
  // never hides an event. The helpers leave numbers at 0.
  void feed(std::vector<InputRecord> records, bool allowed = true,
            const stream::Mapping& m = whole_screen()) {
    for (auto& r : records) r.number = ++number_;
    proto::InputPacket p;
    p.records = std::move(records);
    injector_->handle_input_packet(p, m, allowed);
  }
  static InputRecord key(std::int32_t scan, bool down, bool extended = false) {
    return {0, InputEvent{InputTag::Key, scan, (down ? 1 : 0) | (extended ? 2 : 0)}};
  }
  static InputRecord stroke_down(std::int32_t scan, bool extended = false) {
    return key(scan, true, extended);
  }
  // Waits until the server has the pointer at (x, y).
  bool pointer_at(int x, int y) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (recorder_.pointer() != std::pair{x, y}) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  test::XInputRecorder recorder_;
  std::shared_ptr<FakePadBus> bus_ = std::make_shared<FakePadBus>();
  std::unique_ptr<Injector> injector_;
  std::uint32_t number_ = 0;
};

// Each X keycode is the Linux code plus 8. Right Ctrl is 97 + 8 = 105, and Up is 103 + 8 = 111.
TEST_F(InputX11, KeysArriveAsTheirXKeyCodes) {
  struct Key {
    const char* name;
    std::int32_t scan;
    bool extended;
    std::uint8_t keycode;
  };
  const Key keys[] = {
      {"a", 0x1E, false, 38},          {"z", 0x2C, false, 52},
      {"Enter", 0x1C, false, 36},      {"keypad Enter", 0x1C, true, 104},
      {"right Ctrl", 0x1D, true, 105}, {"right Alt", 0x38, true, 108},
      {"Up", 0x48, true, 111},         {"Down", 0x50, true, 116},
      {"Left", 0x4B, true, 113},       {"Right", 0x4D, true, 114},
  };
  for (const Key& k : keys) {
    feed({key(k.scan, true, k.extended), key(k.scan, false, k.extended)});
    EXPECT_EQ(seen(recorder_.take(2)), (std::vector<Seen>{{P, k.keycode}, {R, k.keycode}}))
        << k.name;
  }
}

// With the window mapping (scale 1.8), frame (960, 270) maps to (200 + 720 / 1.8, 100 + 270 / 1.8)
// = (600, 250). The relative move then gives (550, 280).
TEST_F(InputX11, AbsoluteMovesLandOnTheMappedRootPixels) {
  feed({{0, {InputTag::MoveAbsolute, 0, 0}}});
  EXPECT_TRUE(pointer_at(0, 0));
  feed({{0, {InputTag::MoveAbsolute, 32768, 32768}}});
  EXPECT_TRUE(pointer_at(640, 360));
  feed({{0, {InputTag::MoveAbsolute, 65535, 65535}}});
  EXPECT_TRUE(pointer_at(1279, 719));

  // A shared 800 x 600 window at (200, 100), letterboxed into the frame at (240, 0)..(1680, 1080).
  stream::Mapping window;
  window.frame_width = 1920;
  window.frame_height = 1080;
  window.content_left = 240;
  window.content_right = 1680;
  window.content_bottom = 1080;
  window.source_left = 200;
  window.source_top = 100;
  window.source_right = 1000;
  window.source_bottom = 700;
  window.valid = true;
  feed({{0, {InputTag::MoveAbsolute, 0, 0}}}, true, window);
  EXPECT_TRUE(pointer_at(200, 100)) << "the black bar maps to the window's edge";
  feed({{0, {InputTag::MoveAbsolute, 32768, 16384}}}, true, window);
  EXPECT_TRUE(pointer_at(600, 250));

  feed({{0, {InputTag::MoveRelative, -50, 30}}}, true, window);
  EXPECT_TRUE(pointer_at(550, 280));
  // This absolute move is dropped, so the next +1 +1 starts from (550, 280). Any landing point
  // other than (551, 281) shows that the move was not dropped.
  feed({{0, {InputTag::MoveAbsolute, 100, 100}}}, true, stream::Mapping{});
  feed({{0, {InputTag::MoveRelative, 1, 1}}}, true, window);
  EXPECT_TRUE(pointer_at(551, 281)) << "a move without a valid mapping went nowhere";
}

// Guest buttons 0 to 4 become X buttons 1, 3, 2, 8 and 9. A notch up is button 4 and a notch down
// is 5. A notch right is 7 and a notch left is 6. Each notch is a press and a release.
TEST_F(InputX11, ButtonsAndWheels) {
  feed({{0, {InputTag::MoveAbsolute, 32768, 32768}}});
  ASSERT_TRUE(pointer_at(640, 360));
  feed({{0, {InputTag::Button, 0, 1}},
        {0, {InputTag::Button, 0, 0}},
        {0, {InputTag::Button, 1, 1}},
        {0, {InputTag::Button, 1, 0}},
        {0, {InputTag::Button, 2, 1}},
        {0, {InputTag::Button, 2, 0}},
        {0, {InputTag::Button, 3, 1}},
        {0, {InputTag::Button, 3, 0}}});
  EXPECT_EQ(
      seen(recorder_.take(8)),
      (std::vector<Seen>{{BP, 1}, {BR, 1}, {BP, 3}, {BR, 3}, {BP, 2}, {BR, 2}, {BP, 8}, {BR, 8}}));
  feed({{0, {InputTag::Button, 4, 1}},
        {0, {InputTag::Button, 4, 0}},
        {0, {InputTag::Wheel, 240, 0}},
        {0, {InputTag::Wheel, -120, 0}},
        {0, {InputTag::Wheel, 60, 1}},
        {0, {InputTag::Wheel, 60, 1}},
        {0, {InputTag::Wheel, -120, 1}}});
  // 240 gives two pairs of button 4 and -120 gives one of button 5. The two 60s on the horizontal
  // axis add up to one notch right (7), and -120 gives 6.
  EXPECT_EQ(seen(recorder_.take(12)), (std::vector<Seen>{{BP, 9},
                                                         {BR, 9},
                                                         {BP, 4},
                                                         {BR, 4},
                                                         {BP, 4},
                                                         {BR, 4},
                                                         {BP, 5},
                                                         {BR, 5},
                                                         {BP, 7},
                                                         {BR, 7},
                                                         {BP, 6},
                                                         {BR, 6}}));
}

// The order of the releases is not fixed, so each release is counted rather than compared in
// sequence.
TEST_F(InputX11, ADroppedInjectorReleasesHeldKeysAndButtons) {
  feed({{0, {InputTag::MoveAbsolute, 32768, 32768}},
        stroke_down(0x1D, true),
        stroke_down(0x1E),
        {0, {InputTag::Button, 0, 1}}});
  ASSERT_EQ(seen(recorder_.take(3)), (std::vector<Seen>{{P, 105}, {P, 38}, {BP, 1}}));
  injector_.reset();
  auto released = seen(recorder_.take(3));
  ASSERT_EQ(released.size(), 3u) << ::testing::PrintToString(released);
  EXPECT_EQ(std::count(released.begin(), released.end(), Seen{R, 105}), 1);
  EXPECT_EQ(std::count(released.begin(), released.end(), Seen{R, 38}), 1);
  EXPECT_EQ(std::count(released.begin(), released.end(), Seen{BR, 1}), 1);
}

// The refused packet uses numbers 1 to 3, and the marker b (Linux 48, X 56) uses 4 and 5. The
// resend below repeats numbers 1 to 5 only. Since all of them were already taken, it must add
// nothing.
TEST_F(InputX11, WithoutPermissionNothingIsInjectedAndNothingReplayed) {
  feed({stroke_down(0x1E), key(0x1E, false), {0, {InputTag::Button, 1, 1}}}, false);
  feed({stroke_down(0x30), key(0x30, false)}, true);  // b: the marker
  // The player repeats its last events: the refused ones come again with the marker.
  proto::InputPacket again;
  for (std::uint32_t n = 1; n <= number_; ++n) {
    again.records.push_back(
        {n, n <= 3 ? InputEvent{InputTag::Key, 0x1E, 1} : InputEvent{InputTag::Key, 0x30, 0}});
  }
  injector_->handle_input_packet(again, whole_screen(), true);
  // These two events are the marker's, from the permitted feed. A replayed 0x1E press would show
  // as X 38.
  EXPECT_EQ(seen(recorder_.take(2)), (std::vector<Seen>{{P, 56}, {R, 56}}));
  EXPECT_FALSE(
      recorder_.wait([](const auto& e) { return !e.empty(); }, std::chrono::milliseconds(300)))
      << "nothing else came";
}

}  // namespace
}  // namespace nyro::host::input
