#include "ui/native/nav.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_pad.h"
#include "ui/native/popup.h"

namespace nyro::ui::native {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Hit hit(float x, float y, float w = 10, float h = 10) { return Hit{R{x, y, w, h}, Act::tab(0)}; }

TEST(Focus, MovesByGeometry) {
  // Centres: 0 (5,5); 1 (9,5) exactly 4 right of 0; 2 (25,5); 3 (25,35) and 4 (-15,35), both 30
  // down of 0 and 20 across (equal scores); 5 (5,65); 6 (45,5) further right in line.
  const std::vector<Hit> hits = {hit(0, 0),    hit(4, 0),  hit(20, 0), hit(20, 30),
                                 hit(-20, 30), hit(0, 60), hit(40, 0)};
  struct Case {
    const char* name;
    std::optional<std::size_t> from;
    Dir d;
    std::optional<std::size_t> to;
  };
  const Case cases[] = {
      {"no focus starts at the first hit", std::nullopt, Dir::Right, 0},
      {"a focus past the list starts at the first hit", 99, Dir::Down, 0},
      {"exactly 4 DIPs away is not a candidate", 0, Dir::Right, 2},
      {"4 DIPs back is skipped for a farther hit", 1, Dir::Left, 4},
      {"equal scores go to the earlier hit", 0, Dir::Down, 3},
      {"up weighs the cross distance lightly", 5, Dir::Up, 3},
      {"left weighs the cross distance heavily", 6, Dir::Left, 2},
      {"nothing that way keeps the focus", 6, Dir::Right, 6},
      {"nothing above keeps the focus", 2, Dir::Up, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(step_focus(hits, c.from, c.d), c.to) << c.name;
  EXPECT_EQ(step_focus({}, 0, Dir::Down), std::nullopt);
}

TEST(Focus, TabWrapsBothWaysAndShowsTheRing) {
  App app;
  app.hits = {hit(0, 0), hit(20, 0), hit(40, 0)};
  struct Case {
    std::optional<std::size_t> from;
    bool back;
    std::size_t to;
  };
  for (const Case& c : {Case{std::nullopt, false, 0}, Case{std::nullopt, true, 0},
                        Case{0, false, 1}, Case{2, false, 0}, Case{0, true, 2}, Case{1, true, 0}}) {
    app.focus = c.from;
    app.keyboard = false;
    tab_focus(app, c.back);
    EXPECT_EQ(app.focus, c.to);
    EXPECT_TRUE(app.keyboard);
  }
  // Without hits the focus becomes 0, which names nothing.
  app.hits.clear();
  app.focus.reset();
  tab_focus(app, false);
  EXPECT_EQ(app.focus, 0u);
}

TEST(Keys, OnlyTheFirstPressOfAHeldKeyCounts) {
  KeyPresses keys;
  EXPECT_TRUE(keys.press(36));
  EXPECT_FALSE(keys.press(36));  // auto-repeat
  EXPECT_TRUE(keys.press(65));   // another key meanwhile
  keys.release(36);
  EXPECT_TRUE(keys.press(36));
  keys.clear();  // the window lost the keyboard while the keys were held
  EXPECT_TRUE(keys.press(36));
  EXPECT_TRUE(keys.press(65));
}

// Three hits in a row and one below; the pad starts on hit 0.
struct PadFixture {
  App app;
  PadTiming timing;
  testing::FakePad pad;
  Clock::time_point now = Clock::now();
  PadFixture() {
    app.hits = {Hit{R{0, 0, 10, 10}, Act::view(1)}, Hit{R{20, 0, 10, 10}, Act::tab(2)},
                Hit{R{40, 0, 10, 10}, Act::tab(3)}, Hit{R{0, 40, 10, 10}, Act::tab(1)}};
    app.focus = 0;
  }
  // One 33 ms tick with the given reading (none: no pad).
  PadOutcome tick(std::optional<PadReading> r, bool active = true) {
    pad.state = r;
    const PadOutcome out = pad_poll(app, timing, pad.read(), active, now);
    now += 33ms;
    return out;
  }
};

PadReading buttons(std::uint16_t b) { return PadReading{b, 0, 0}; }
PadReading stick(std::int16_t x, std::int16_t y) { return PadReading{0, x, y}; }

TEST(Pad, StickCountsBeyond16000AndUpIsPositive) {
  struct Case {
    PadReading r;
    std::uint16_t bits;
  };
  for (const Case& c :
       {Case{stick(16000, 0), 0}, Case{stick(16001, 0), PAD_RIGHT}, Case{stick(-16000, 0), 0},
        Case{stick(-16001, 0), PAD_LEFT}, Case{stick(0, 16001), PAD_UP},
        Case{stick(0, -16001), PAD_DOWN}, Case{stick(0, 16000), 0},
        Case{PadReading{PAD_A, 32767, 0}, PAD_A | PAD_RIGHT}})
    EXPECT_EQ(pad_bits(c.r), c.bits) << c.r.stick_x << "," << c.r.stick_y;

  PadFixture f;
  EXPECT_FALSE(f.tick(stick(16000, 0)).repaint);
  EXPECT_EQ(f.app.focus, 0u);
  EXPECT_TRUE(f.tick(stick(16001, 0)).repaint);
  EXPECT_EQ(f.app.focus, 1u);
}

TEST(Pad, HeldDirectionRepeatsAfter380ThenEvery110) {
  PadFixture f;
  f.app.hits.resize(3);
  for (int i = 3; i < 12; ++i) f.app.hits.push_back(Hit{R{20.0f * i, 0, 10, 10}, Act::tab(0)});
  // Moves while the right button is held, by the time since the first press.
  std::vector<int> moves_at;
  const auto start = f.now;
  for (int i = 0; i < 30; ++i) {
    const auto at = f.now;
    if (f.tick(buttons(PAD_RIGHT)).repaint)
      moves_at.push_back(static_cast<int>((at - start) / 1ms));
  }
  // Ticks are 33 ms apart: the first tick at or after 380 ms is 396, then 396 + 110 -> 528, ...
  EXPECT_EQ(moves_at, (std::vector<int>{0, 396, 528, 660, 792, 924}));
  EXPECT_EQ(f.app.focus, 6u);

  // A second direction pressed while one is held moves at once.
  PadFixture g;
  g.tick(buttons(PAD_RIGHT));
  EXPECT_EQ(g.app.focus, 1u);
  EXPECT_TRUE(g.tick(buttons(PAD_RIGHT | PAD_LEFT)).repaint);
  EXPECT_EQ(g.app.focus, 0u);
}

TEST(Pad, ButtonsActOncePerPress) {
  PadFixture f;
  // A carries out the focused hit once while held, again after a release.
  EXPECT_EQ(f.tick(buttons(PAD_A)).act, Act::view(1));
  EXPECT_TRUE(f.app.keyboard);
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(f.tick(buttons(PAD_A)).act.has_value());
  EXPECT_FALSE(f.tick(buttons(0)).act.has_value());
  EXPECT_EQ(f.tick(buttons(PAD_A)).act, Act::view(1));
  f.tick(buttons(0));

  // B goes to the main view; START opens settings, and from settings goes back.
  EXPECT_EQ(f.tick(buttons(PAD_B)).act, Act::view(0));
  f.tick(buttons(0));
  f.app.view = 1;
  EXPECT_EQ(f.tick(buttons(PAD_START)).act, Act::view(2));
  f.tick(buttons(0));
  f.app.view = 2;
  EXPECT_EQ(f.tick(buttons(PAD_START)).act, Act::view(0));
  f.tick(buttons(0));
  // A without a valid focus does nothing but show the ring.
  f.app.focus = 9;
  EXPECT_FALSE(f.tick(buttons(PAD_A)).act.has_value());
}

TEST(Pad, NoPadOrAnInactiveWindowDoesNothing) {
  PadFixture f;
  for (int i = 0; i < 20; ++i) {
    const PadOutcome out = f.tick(std::nullopt);
    EXPECT_FALSE(out.repaint);
    EXPECT_FALSE(out.act.has_value());
  }
  EXPECT_EQ(f.app.focus, 0u);
  EXPECT_EQ(f.pad.reads, 20);

  // Window hidden or not focused: no move, no action, however long it is held.
  for (const std::uint16_t b : {PAD_RIGHT, PAD_A, PAD_START, PAD_B}) {
    for (int i = 0; i < 20; ++i) {
      const PadOutcome out = f.tick(buttons(b), /*active=*/false);
      EXPECT_FALSE(out.repaint);
      EXPECT_FALSE(out.act.has_value());
    }
  }
  EXPECT_EQ(f.app.focus, 0u);
  // A button still held when the window comes back is not a new press.
  EXPECT_FALSE(f.tick(buttons(PAD_B)).act.has_value());
  f.tick(buttons(0));
  EXPECT_EQ(f.tick(buttons(PAD_B)).act, Act::view(0));
  f.tick(buttons(0));

  // Nor is a direction held while the window was away, however long it is held after.
  f.tick(buttons(PAD_RIGHT), /*active=*/false);
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(f.tick(buttons(PAD_RIGHT)).repaint);
  EXPECT_EQ(f.app.focus, 0u);
}

// An open popup takes the pad: up and down go through its entries, A chooses the one marked,
// B closes it; the hits beneath neither move nor act.
TEST(Pad, AnOpenPopupTakesThePad) {
  PadFixture f;
  std::optional<std::size_t> chosen;
  open_popup(f.app, {"one", "two", "three"}, 0, f.app.hits[0].r,
             [&](std::size_t i) { chosen = i; });
  f.tick(buttons(PAD_DOWN));
  f.tick(buttons(0));
  const PadOutcome out = f.tick(buttons(PAD_A));
  EXPECT_FALSE(out.act.has_value());
  EXPECT_EQ(chosen, 1u);
  EXPECT_FALSE(popup_open(f.app));
  EXPECT_EQ(f.app.focus, 0u);

  f.tick(buttons(0));
  open_popup(f.app, {"one", "two"}, 0, f.app.hits[0].r, [&](std::size_t i) { chosen = i; });
  chosen.reset();
  EXPECT_FALSE(f.tick(buttons(PAD_B)).act.has_value());
  EXPECT_FALSE(popup_open(f.app));
  EXPECT_FALSE(chosen.has_value());
}

}  // namespace
}  // namespace nyro::ui::native
