/*
 * Checks pc_key, which maps an SDL scancode to a PC scan code plus an extended flag, or to
 * nothing. A table spot-checks the values, and a sweep over every scancode checks that the main
 * keyboard is fully covered and that no two keys share a code.
 */
#include "client/window/keymap.h"

#include <SDL2/SDL_keyboard.h>
#include <gtest/gtest.h>

#include <map>

namespace nyro::client::window {
namespace {

TEST(Keymap, KeysGiveTheirPcScanCodes) {
  struct Row {
    SDL_Scancode sdl;
    std::uint16_t scan;
    bool extended;
  };
  // Twins share a code and differ only in the extended flag. For example, keypad 4 and Left are
  // both 0x4B, and Pause and NumLock are both 0x45.
  const Row rows[] = {
      {SDL_SCANCODE_A, 0x1E, false},
      {SDL_SCANCODE_Z, 0x2C, false},
      {SDL_SCANCODE_1, 0x02, false},
      {SDL_SCANCODE_0, 0x0B, false},
      {SDL_SCANCODE_RETURN, 0x1C, false},
      {SDL_SCANCODE_KP_ENTER, 0x1C, true},
      {SDL_SCANCODE_LCTRL, 0x1D, false},
      {SDL_SCANCODE_RCTRL, 0x1D, true},
      {SDL_SCANCODE_LALT, 0x38, false},
      {SDL_SCANCODE_RALT, 0x38, true},
      {SDL_SCANCODE_LEFT, 0x4B, true},
      {SDL_SCANCODE_UP, 0x48, true},
      {SDL_SCANCODE_KP_4, 0x4B, false},
      {SDL_SCANCODE_KP_DIVIDE, 0x35, true},
      {SDL_SCANCODE_F1, 0x3B, false},
      {SDL_SCANCODE_F12, 0x58, false},
      {SDL_SCANCODE_LGUI, 0x5B, true},
      {SDL_SCANCODE_APPLICATION, 0x5D, true},
      {SDL_SCANCODE_PRINTSCREEN, 0x37, true},
      {SDL_SCANCODE_PAUSE, 0x45, false},
      {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, true},
      {SDL_SCANCODE_NONUSBACKSLASH, 0x56, false},
      {SDL_SCANCODE_INTERNATIONAL1, 0x73, false},
  };
  for (const Row& r : rows) {
    auto key = pc_key(r.sdl);
    ASSERT_TRUE(key) << SDL_GetScancodeName(r.sdl);
    EXPECT_EQ(*key, (PcKey{r.scan, r.extended})) << SDL_GetScancodeName(r.sdl);
  }
  EXPECT_FALSE(pc_key(SDL_SCANCODE_UNKNOWN));
  // SDL_NUM_SCANCODES is one past the last scancode, and out of range it maps to nothing.
  EXPECT_FALSE(pc_key(static_cast<SDL_Scancode>(SDL_NUM_SCANCODES)));
}

// Every key of a 104-key keyboard has a code, and no two keys share one (the only shared codes
// are SDL's two names of one key).
TEST(Keymap, TheWholeKeyboardIsCoveredWithoutClashes) {
  int mapped = 0;
  // Maps each (scan, extended) pair to the first scancode that produced it, so a later clash can
  // name both keys.
  std::map<std::pair<std::uint16_t, bool>, SDL_Scancode> seen;
  // A to KP_PERIOD and LCTRL to RGUI are contiguous SDL ranges, and every key in them must map.
  for (int c = SDL_SCANCODE_A; c <= SDL_SCANCODE_KP_PERIOD; ++c) {
    EXPECT_TRUE(pc_key(static_cast<SDL_Scancode>(c))) << SDL_GetScancodeName(SDL_Scancode(c));
  }
  for (int c = SDL_SCANCODE_LCTRL; c <= SDL_SCANCODE_RGUI; ++c) {
    EXPECT_TRUE(pc_key(static_cast<SDL_Scancode>(c))) << SDL_GetScancodeName(SDL_Scancode(c));
  }
  for (int c = 0; c < SDL_NUM_SCANCODES; ++c) {
    auto key = pc_key(static_cast<SDL_Scancode>(c));
    if (!key) continue;
    ++mapped;
    auto [it, fresh] = seen.insert({{key->scan, key->extended}, SDL_Scancode(c)});
    if (!fresh) {
      // The sweep goes upward, so in each allowed pair the lower scancode is found first and
      // stored in `seen`.
      const bool alias = (it->second == SDL_SCANCODE_BACKSLASH && c == SDL_SCANCODE_NONUSHASH) ||
                         (it->second == SDL_SCANCODE_MUTE && c == SDL_SCANCODE_AUDIOMUTE);
      EXPECT_TRUE(alias) << SDL_GetScancodeName(it->second) << " and "
                         << SDL_GetScancodeName(SDL_Scancode(c));
    }
  }
  // Beyond the checked ranges, enough extra keys must map to bring the total past 120.
  EXPECT_GT(mapped, 120);
}

}  // namespace
}  // namespace nyro::client::window
