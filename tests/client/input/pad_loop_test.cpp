// The pad thread's timing (pings, PadStates on change and every 100 ms, absent pads) and the
// quit combination, with a fake clock and fake pads.
#include "client/input/pad_loop.h"

#include <gtest/gtest.h>

#include "client/input/fake_pads.h"
#include "client/input/recording_sender.h"
#include "support/fake_clock.h"

namespace nyro::client {
namespace {

using namespace std::chrono_literals;
// Packet kinds as RecordingSender files them.
constexpr std::uint8_t kPing = 4;
constexpr std::uint8_t kPadState = 8;
// The default quit mask; the QuitCombination cases with no options of their own expect these four
// buttons.
constexpr std::uint16_t kQuit =
    pad_button::kStart | pad_button::kBack | pad_button::kLeftShoulder | pad_button::kRightShoulder;

// The loop reads its microseconds from `micros` and counts closes through the callback. It is
// declared last, so everything it refers to already exists when it is built.
struct Harness {
  explicit Harness(PadOptions options = {})
      : loop(
            pads, sender, clock, [this] { return micros; }, options, [this] { ++closes; }) {}

  // Passes every 2 ms for `span`; false when the loop ended.
  bool run_for(std::chrono::milliseconds span) {
    // Each step runs one pass and then advances 2 ms, so a 1000 ms span is 500 passes.
    for (auto t = 0ms; t < span; t += 2ms) {
      if (!loop.pass()) return false;
      clock.advance(2ms);
    }
    return true;
  }
  // The PadStates sent for `index`, as (present, buttons).
  std::vector<std::pair<bool, std::uint16_t>> states(int index) const {
    std::vector<std::pair<bool, std::uint16_t>> out;
    for (const auto& p : sender.of_kind(kPadState)) {
      EXPECT_EQ(p.size(), 14u);
      // A PadState is 14 bytes: the index in byte 0, a nonzero presence byte 1, and the buttons
      // little-endian in bytes 2 and 3.
      if (p[0] == index) out.emplace_back(p[1] != 0, p[2] | p[3] << 8);
    }
    return out;
  }

  test::FakeClock clock;
  FakePads pads;
  RecordingSender sender;
  std::uint64_t micros = 5000;
  int closes = 0;
  PadLoop loop;
};

TEST(PadLoop, PingsAtOnceThenEvery250ms) {
  Harness h;
  h.micros = 0x0102030405060708ull;
  h.loop.pass();
  auto pings = h.sender.of_kind(kPing);
  ASSERT_EQ(pings.size(), 1u);
  // The first ping carries the microsecond value as eight little-endian bytes.
  EXPECT_EQ(pings[0], (std::vector<std::uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  h.clock.advance(2ms);
  h.run_for(1000ms);
  EXPECT_EQ(h.sender.of_kind(kPing).size(), 5u);  // at 0, 250, 500, 750 and 1000 ms
}

// The steps run in order on one harness. The ranges allow for where a 100 ms period or the
// once-a-second poll falls within a step.
TEST(PadLoop, PadStateTiming) {
  struct Step {
    const char* what;
    std::chrono::milliseconds run;
    std::size_t least, most;  // PadStates of pad 0 sent during the step
  } steps[] = {
      {"a connected pad is sent at once", 2ms, 1, 1},
      {"and every 100 ms while untouched", 500ms, 4, 5},
      {"a press is sent at once", 2ms, 1, 1},
      {"unplugging sends one absent state", 2ms, 1, 1},
      {"then nothing while it is away", 3000ms, 0, 0},
      {"plugged in again: noticed within a second", 1000ms, 1, 10},
  };
  Harness h;
  h.pads.plug(0);
  for (const auto& s : steps) {
    std::string what = s.what;
    if (what.starts_with("a press")) h.pads.press(0, pad_button::kA);
    if (what.starts_with("unplugging")) h.pads.unplug(0);
    if (what.starts_with("plugged")) h.pads.plug(0);
    auto before = h.states(0).size();
    h.run_for(s.run);
    auto sent = h.states(0).size() - before;
    EXPECT_GE(sent, s.least) << s.what;
    EXPECT_LE(sent, s.most) << s.what;
  }
  auto states = h.states(0);
  // After being plugged in again, the pad's last state reports it present.
  EXPECT_EQ(states[states.size() - 1].first, true);
  // The absent state carries nothing but the index.
  bool saw_absent = false;
  for (const auto& p : h.sender.of_kind(kPadState)) {
    if (p[1] == 0) {
      saw_absent = true;
      // Pad 0 is the only one used, so its absent state is fourteen zero bytes.
      EXPECT_EQ(p, std::vector<std::uint8_t>(14, 0));
    }
  }
  EXPECT_TRUE(saw_absent);
}

// With nothing plugged, each slot is read once a second, three times in 3 s, and no PadState is
// sent.
TEST(PadLoop, AbsentPadsArePolledOnceASecond) {
  Harness h;
  h.run_for(3000ms);
  for (int i = 0; i < kPadSlots; ++i) EXPECT_EQ(h.pads.reads(i), 3) << i;
  EXPECT_TRUE(h.sender.of_kind(kPadState).empty());
}

// Swaps exchange the A/B or X/Y bits before sending. When both buttons of a pair are pressed,
// nothing changes.
TEST(PadLoop, ButtonSwaps) {
  struct Case {
    bool swap_ab, swap_xy;
    std::uint16_t pressed, sent;
  } cases[] = {
      {false, false, pad_button::kA, pad_button::kA},
      {true, false, pad_button::kA, pad_button::kB},
      {true, false, pad_button::kB | pad_button::kX, pad_button::kA | pad_button::kX},
      {true, false, pad_button::kA | pad_button::kB, pad_button::kA | pad_button::kB},
      {false, true, pad_button::kY | pad_button::kStart, pad_button::kX | pad_button::kStart},
      {true, true, pad_button::kA | pad_button::kY, pad_button::kB | pad_button::kX},
  };
  for (const auto& c : cases) {
    PadOptions options;
    options.swap_ab = c.swap_ab;
    options.swap_xy = c.swap_xy;
    Harness h(options);
    h.pads.plug(0, PadReading{0, c.pressed});
    h.loop.pass();
    ASSERT_EQ(h.states(0).size(), 1u);
    EXPECT_EQ(h.states(0)[0].second, c.sent) << c.pressed;
  }
}

// Only pad 0 can quit, and by default the hold must pass one second: 990 ms does not quit, 1010 ms
// does. Extra buttons are allowed. Quitting still works when pads are not forwarded, and then no
// PadState is sent. Swaps are applied before the mask is checked.
TEST(PadLoop, QuitCombination) {
  struct Case {
    const char* what;
    int pad;
    std::uint16_t buttons;
    PadOptions options;
    std::chrono::milliseconds held;
    bool closes;
  } cases[] = {
      {"held for the hold time on pad 0", 0, kQuit, {}, 1010ms, true},
      {"not long enough", 0, kQuit, {}, 990ms, false},
      {"on pad 1", 1, kQuit, {}, 3000ms, false},
      {"one button short", 0, kQuit & ~pad_button::kBack, {}, 3000ms, false},
      {"more buttons than the mask", 0, kQuit | pad_button::kA, {}, 1010ms, true},
      {"pads not forwarded", 0, kQuit, {.forward = false}, 1010ms, true},
      {"a mask of its own",
       0,
       pad_button::kY,
       {.quit_hold = 200ms, .quit_mask = pad_button::kY},
       210ms,
       true},
      {"swapped into the mask",
       0,
       pad_button::kX,
       {.quit_hold = 200ms, .quit_mask = pad_button::kY, .swap_xy = true},
       210ms,
       true},
  };
  for (const auto& c : cases) {
    Harness h(c.options);
    h.pads.plug(c.pad, PadReading{0, c.buttons});
    // False means pass() ended the loop; that must come with exactly one close.
    bool ran = h.run_for(c.held);
    EXPECT_EQ(!ran, c.closes) << c.what;
    EXPECT_EQ(h.closes, c.closes ? 1 : 0) << c.what;
    if (!c.options.forward) {
      EXPECT_TRUE(h.sender.of_kind(kPadState).empty()) << c.what;
    }
  }
}

// Releasing Start resets the hold. 800 ms held, 10 ms released, then 990 ms held again do not
// quit; the next 20 ms do, so the hold counts from the new press.
TEST(PadLoop, ReleasingRestartsTheHold) {
  Harness h;
  h.pads.plug(0, PadReading{0, kQuit});
  EXPECT_TRUE(h.run_for(800ms));
  h.pads.press(0, kQuit & ~pad_button::kStart);
  EXPECT_TRUE(h.run_for(10ms));
  h.pads.press(0, kQuit);
  EXPECT_TRUE(h.run_for(990ms));
  EXPECT_FALSE(h.run_for(20ms));
  EXPECT_EQ(h.closes, 1);
}

// The stop flag is already set, so pad_loop returns before any pass and not even the first ping is
// sent.
TEST(PadLoop, StopsWhenTheStopFlagIsSet) {
  Harness h;
  std::atomic<bool> stop{true};
  pad_loop(h.loop, stop);
  EXPECT_TRUE(h.sender.sent().empty());
}

}  // namespace
}  // namespace nyro::client
