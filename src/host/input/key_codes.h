// Keyboard scan codes as the players send them (set 1, with the extended bit standing for the
// 0xE0 prefix) turned into Linux key codes (linux/input-event-codes.h). X servers that use the
// evdev keycodes, as Xorg and Xvfb do, number a key as its Linux code + 8.
#pragma once

#include <cstdint>
#include <optional>

namespace nyro::host::input {

// The Linux key code of a key; nothing for a code no PC keyboard sends. A code written as
// 0xE0xx counts as extended.
std::optional<std::uint16_t> linux_key(std::uint16_t scan, bool extended);

// The X keycode of a Linux key code on an evdev-numbered server.
constexpr std::uint8_t x_keycode(std::uint16_t linux_code) {
  return static_cast<std::uint8_t>(linux_code + 8);
}

}  // namespace nyro::host::input
