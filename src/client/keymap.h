// The keyboard as the host's wire knows it: PC set-1 scan codes with the extended (E0) bit,
// from SDL's scan codes (USB usages), so a key means the same key whatever the layout.
#pragma once

#include <SDL2/SDL_scancode.h>

#include <cstdint>
#include <optional>

namespace nyro::client::window {

struct PcKey {
  std::uint16_t scan = 0;
  bool extended = false;
  bool operator==(const PcKey&) const = default;
};

// Nothing for a key that a PC keyboard does not have.
std::optional<PcKey> pc_key(SDL_Scancode code);

// The PC virtual-key code of the keys that key capture takes from the desktop (the Windows and
// menu keys, Escape, Tab), 0 for every other key.
std::uint32_t system_key_code(SDL_Scancode code);

}  // namespace nyro::client::window
