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

// The keys that key capture takes from the desktop, by the PC virtual-key code the "@keytest"
// lines name them with.
inline constexpr std::uint32_t kVkTab = 0x09;
inline constexpr std::uint32_t kVkEscape = 0x1B;
inline constexpr std::uint32_t kVkLeftSuper = 0x5B;
inline constexpr std::uint32_t kVkRightSuper = 0x5C;
inline constexpr std::uint32_t kVkMenu = 0x5D;

struct SystemKey {
  SDL_Scancode code;
  std::uint32_t vk;
};
inline constexpr SystemKey kSystemKeys[] = {
    {SDL_SCANCODE_LGUI, kVkLeftSuper}, {SDL_SCANCODE_RGUI, kVkRightSuper},
    {SDL_SCANCODE_APPLICATION, kVkMenu}, {SDL_SCANCODE_ESCAPE, kVkEscape},
    {SDL_SCANCODE_TAB, kVkTab},
};

// The virtual-key code of a key of kSystemKeys, 0 for every other key.
std::uint32_t system_key_code(SDL_Scancode code);

}  // namespace nyro::client::window
