// Moving the keyboard and gamepad focus over the drawn hits, and the gamepad's timing. The focus
// is an index into the hits of the last painted frame; moving it picks another hit by geometry.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "ui/native/app.h"

namespace nyro::ui::native {

enum class Dir : std::uint8_t { Up, Down, Left, Right };

// The hit to focus after one step in direction d from `focus`: hit 0 when there is no valid
// focus yet; the focus itself when no hit lies more than 4 DIPs that way. None without hits.
std::optional<std::size_t> step_focus(const std::vector<Hit>& hits,
                                      std::optional<std::size_t> focus, Dir d);
// One directional move of the app's focus (the focus ring is shown from then on).
void move_focus(App& app, Dir d);
// Tab (or Shift+Tab when back): the next (previous) hit, wrapping; hit 0 when none is focused.
void tab_focus(App& app, bool back);

// Enter and Space act on the first press of a key only: a press of a key that is already down
// (the keyboard's auto-repeat) is not a new press.
class KeyPresses {
 public:
  // True when the key was up until now.
  bool press(unsigned key) { return down_.insert(key).second; }
  void release(unsigned key) { down_.erase(key); }
  // The window lost the keyboard: releases go elsewhere, so forget every key.
  void clear() { down_.clear(); }

 private:
  std::set<unsigned> down_;
};

// Gamepad buttons and stick directions, with the bit values of the common pad layout.
enum PadBit : std::uint16_t {
  PAD_UP = 0x0001,
  PAD_DOWN = 0x0002,
  PAD_LEFT = 0x0004,
  PAD_RIGHT = 0x0008,
  PAD_START = 0x0010,
  PAD_A = 0x1000,
  PAD_B = 0x2000,
};
inline constexpr std::uint16_t PAD_DIRECTIONS = PAD_UP | PAD_DOWN | PAD_LEFT | PAD_RIGHT;

// One reading of a pad: its buttons (PadBit values) and the left stick, Y positive upwards.
struct PadReading {
  std::uint16_t buttons = 0;
  std::int16_t stick_x = 0;
  std::int16_t stick_y = 0;
};

// The buttons with the stick's directions added: beyond ±16000 (exclusive) on an axis.
std::uint16_t pad_bits(const PadReading& reading);

// What one gamepad poll did.
struct PadOutcome {
  bool repaint = false;
  std::optional<Act> act;  // to carry out, as a click would
};

// The gamepad's memory between polls.
struct PadTiming {
  std::uint16_t buttons = 0;  // of the last poll
  std::chrono::steady_clock::time_point repeat_at{};
};

// One poll (every 33 ms). No reading (no pad): nothing at all. While the window is not shown
// or not focused the pad only remembers what is held, so nothing acts on the window and a
// button held meanwhile does not act when the window comes back. Otherwise: a direction moves
// the focus at once, again after 380 ms and then every 110 ms while held; a newly pressed A
// carries out the focused hit, B goes to the main view, START toggles the settings view.
PadOutcome pad_poll(App& app, PadTiming& timing, const std::optional<PadReading>& reading,
                    bool window_active, std::chrono::steady_clock::time_point now);

}  // namespace nyro::ui::native
