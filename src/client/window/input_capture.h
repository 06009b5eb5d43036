// What the player window makes of the user's keyboard and mouse: InputEvents for the host, the
// three Ctrl+Alt+Shift hotkeys, and the keys held down, released when the window lets go of them.
#pragma once

#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_scancode.h>

#include <cstdint>
#include <functional>
#include <set>
#include <utility>

#include "core/rect.h"
#include "proto/input_event.h"
#include "proto/line_sink.h"

namespace nyro::client::window {

// What the hotkeys do to the window.
class WindowActions {
 public:
  virtual ~WindowActions() = default;
  virtual void quit() = 0;
  virtual void toggle_fullscreen() = 0;
  // Game-mouse mode: the pointer is hidden and held, motion goes out as relative moves.
  virtual void set_relative(bool on) = 0;
};

struct CaptureSettings {
  std::uint8_t quit_letter = 'Q', full_letter = 'F', mouse_letter = 'M';
  bool capture_keys = true;  // system keys go to the host while the window has the focus
  bool test_keys = false;    // NYRO_TEST_KEYS: report each captured system key
};

// Modifier keys down at the time of a key event.
struct Modifiers {
  bool ctrl = false, alt = false, shift = false;
};

// The host's 0..65535 position of a pointer at client (x, y) over the picture at `picture`;
// positions on the bars clamp to the picture's edge.
std::pair<std::int32_t, std::int32_t> absolute_position(std::int32_t x, std::int32_t y,
                                                        const Rect& picture);

class InputCapture {
 public:
  using Emit = std::function<void(const proto::InputEvent&)>;

  // `lines` takes the "@keytest" lines (none when null).
  InputCapture(Emit emit, WindowActions& actions, CaptureSettings settings, proto::LineSink* lines);

  // A key went down (`pressed`) or up. `letter` is the key's character in the current layout
  // (SDL's key code), which the hotkeys match.
  void key(SDL_Scancode code, SDL_Keycode letter, bool pressed, bool repeat, Modifiers mods);
  void motion(std::int32_t x, std::int32_t y, const Rect& picture);
  void relative_motion(std::int32_t dx, std::int32_t dy);
  // SDL's button numbers: 1 left, 2 middle, 3 right, 4 X1, 5 X2.
  void button(std::uint8_t sdl_button, bool pressed);
  // Wheel motion in notches (fractions from fine wheels); positive is up and right.
  void wheel(float x, float y);

  void focus_changed(bool focused);
  // Sends a release for every key sent as pressed and not yet released.
  void release_all_keys();

  bool relative() const { return relative_; }
  void set_relative(bool on);

 private:
  void send_key(std::uint16_t scan, bool extended, bool pressed);
  void system_key(SDL_Scancode code, bool pressed, Modifiers mods);

  Emit emit_;
  WindowActions& actions_;
  CaptureSettings settings_;
  proto::LineSink* lines_;
  std::set<std::pair<std::uint16_t, bool>> held_;
  std::set<std::uint32_t> captured_;  // system keys taken when they went down
  std::set<SDL_Scancode> swallowed_;  // hotkey letters whose release is not sent
  bool focused_ = true;
  bool relative_ = false;
  float wheel_x_ = 0, wheel_y_ = 0;  // parts of a step not sent yet
};

}  // namespace nyro::client::window
