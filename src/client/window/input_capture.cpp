/*
 * Turns the window's SDL keyboard, mouse and focus events into proto::InputEvent values handed to
 * the emit callback, and runs the Ctrl+Alt+Shift hotkeys through WindowActions. key() first
 * settles hotkeys and their swallowed letters, then notes captured system keys, then maps the SDL
 * code with pc_key and sends it through send_key, which records every pressed key in held_.
 * release_all_keys empties held_ by sending releases; it runs on focus loss and before a hotkey
 * changes the window's mode. Pointer motion goes out as absolute or relative moves according to
 * relative_, which set_relative keeps in step with the window.
 */
#include "client/window/input_capture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "client/window/keymap.h"

namespace nyro::client::window {

using proto::InputEvent;
using proto::InputTag;

std::pair<std::int32_t, std::int32_t> absolute_position(std::int32_t x, std::int32_t y,
                                                        const Rect& picture) {
  // One less than the width maps the last pixel column to exactly 65535; the floor of 1 avoids
  // dividing by zero for a picture 0 or 1 pixel wide. Example: left 100, right 1380 gives dx 1279,
  // so x 100 gives 0, x 1379 gives 65535 and x 739 gives 639 × 65535 / 1279 = 32741.
  const std::int64_t dx = std::max(1, picture.right - picture.left - 1);
  const std::int64_t dy = std::max(1, picture.bottom - picture.top - 1);
  // 64-bit arithmetic, because an offset of a few tens of thousands times 65535 no longer fits in
  // 32 bits.
  const std::int64_t ax = (std::int64_t{x} - picture.left) * 65535 / dx;
  const std::int64_t ay = (std::int64_t{y} - picture.top) * 65535 / dy;
  return {static_cast<std::int32_t>(std::clamp<std::int64_t>(ax, 0, 65535)),
          static_cast<std::int32_t>(std::clamp<std::int64_t>(ay, 0, 65535))};
}

InputCapture::InputCapture(Emit emit, WindowActions& actions, CaptureSettings settings,
                           proto::LineSink* lines)
    : emit_(std::move(emit)), actions_(actions), settings_(settings), lines_(lines) {}

void InputCapture::send_key(std::uint16_t scan, bool extended, bool pressed) {
  if (pressed) {
    held_.insert({scan, extended});
  } else {
    held_.erase({scan, extended});
  }
  // Flag bit 0 is pressed and bit 1 extended: an extended press sends 3, its release 2.
  emit_(InputEvent{InputTag::Key, scan, (pressed ? 1 : 0) + (extended ? 2 : 0)});
}

void InputCapture::system_key(SDL_Scancode code, bool pressed, Modifiers mods) {
  const std::uint32_t vk = system_key_code(code);
  if (vk == 0) return;
  bool taken = false;
  if (!pressed) {
    // A release counts only if its press was taken, so a key that went down before the focus came
    // or with capture off is never reported on its way up.
    taken = captured_.erase(vk) > 0;
  } else if (settings_.capture_keys && focused_) {
    taken = vk == kVkLeftSuper || vk == kVkRightSuper || vk == kVkMenu ||
            (vk == kVkEscape && (mods.alt || mods.ctrl)) || (vk == kVkTab && mods.alt);
    if (taken) captured_.insert(vk);
  }
  // Only reports the key on a "keytest" line; the key itself is still sent by key() through
  // pc_key.
  if (taken && settings_.test_keys && lines_) {
    lines_->status(proto::StatusLine("keytest").field("vk", vk).field("up", pressed ? 0 : 1));
  }
}

void InputCapture::key(SDL_Scancode code, SDL_Keycode letter, bool pressed, bool repeat,
                       Modifiers mods) {
  if (pressed && swallowed_.count(code) > 0) {
    // A hotkey letter still held repeats even after the modifiers are let go: it stays the
    // hotkey's, or the host would get a press whose release is never sent.
    if (repeat) return;
    // A fresh press: the hotkey's release went elsewhere (the focus moved meanwhile).
    swallowed_.erase(code);
  }
  // Only ASCII key codes are matched, so toupper sees a plain character; when one letter is set
  // for several hotkeys, quit is checked first.
  if (pressed && mods.ctrl && mods.alt && mods.shift && letter > 0 && letter < 0x80) {
    const auto upper = static_cast<std::uint8_t>(std::toupper(static_cast<int>(letter)));
    const bool quit = upper == settings_.quit_letter;
    const bool full = upper == settings_.full_letter;
    const bool mouse = upper == settings_.mouse_letter;
    if (quit || full || mouse) {
      // Held down, the key repeats: the hotkey acts once. Its release is not sent either.
      swallowed_.insert(code);
      if (repeat) return;
      if (quit) {
        actions_.quit();
      } else if (full) {
        // Ctrl, Alt and Shift, already sent as pressed, are released at the host before the mode
        // changes; their later physical releases still go out as plain releases.
        release_all_keys();
        actions_.toggle_fullscreen();
      } else {
        release_all_keys();
        set_relative(!relative_);
      }
      return;
    }
  }
  // The release of a swallowed hotkey letter ends its swallowing and never reaches the host.
  if (!pressed && swallowed_.erase(code) > 0) return;
  system_key(code, pressed, mods);
  auto pc = pc_key(code);
  if (!pc) return;
  send_key(pc->scan, pc->extended, pressed);
}

void InputCapture::motion(std::int32_t x, std::int32_t y, const Rect& picture) {
  if (relative_) return;
  auto [ax, ay] = absolute_position(x, y, picture);
  emit_(InputEvent{InputTag::MoveAbsolute, ax, ay});
}

void InputCapture::relative_motion(std::int32_t dx, std::int32_t dy) {
  if (!relative_ || (dx == 0 && dy == 0)) return;
  emit_(InputEvent{InputTag::MoveRelative, dx, dy});
}

void InputCapture::button(std::uint8_t sdl_button, bool pressed) {
  std::int32_t n = 0;
  // SDL numbers buttons 1 left, 2 middle, 3 right; the host order puts right before middle, so 3
  // becomes 1 and 2 becomes 2. Buttons above 5 are dropped.
  switch (sdl_button) {
    case 1:
      n = 0;
      break;
    case 3:
      n = 1;
      break;
    case 2:
      n = 2;
      break;
    case 4:
      n = 3;
      break;
    case 5:
      n = 4;
      break;
    default:
      return;
  }
  emit_(InputEvent{InputTag::Button, n, pressed ? 1 : 0});
}

void InputCapture::wheel(float x, float y) {
  // 120 a notch; a fine wheel's fractions add up until they make a whole unit.
  auto step = [&](float& rest, float amount, std::int32_t axis) {
    // Example: steps of 0.004 notch add 0.48 units each; the third makes 1.44, sends 1 and keeps
    // 0.44. trunc rounds toward zero, so a downward remainder stays negative.
    rest += amount * 120.0f;
    const float whole = std::trunc(rest);
    if (whole == 0) return;
    rest -= whole;
    emit_(InputEvent{InputTag::Wheel, static_cast<std::int32_t>(whole), axis});
  };
  // Vertical goes out as axis 0 before horizontal as axis 1.
  step(wheel_y_, y, 0);
  step(wheel_x_, x, 1);
}

void InputCapture::focus_changed(bool focused) {
  focused_ = focused;
  // Losing the focus lets go of every held key and the held pointer, so nothing stays down at the
  // host while the window is away.
  if (!focused) {
    release_all_keys();
    set_relative(false);
  }
}

void InputCapture::release_all_keys() {
  // held_ is copied and cleared before any release goes out; each release is send_key's encoding
  // without the pressed bit.
  std::vector<std::pair<std::uint16_t, bool>> held(held_.begin(), held_.end());
  held_.clear();
  for (auto [scan, extended] : held) {
    emit_(InputEvent{InputTag::Key, scan, extended ? 2 : 0});
  }
}

void InputCapture::set_relative(bool on) {
  // Unchanged state does nothing, so the window is told only of real changes.
  if (on == relative_) return;
  relative_ = on;
  actions_.set_relative(on);
}

}  // namespace nyro::client::window
