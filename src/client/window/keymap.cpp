/*
 * Translates SDL scan codes into the PC set-1 scan code and extended bit sent to the host, and
 * finds the virtual-key code of the few desktop keys that key capture takes. A fixed list of
 * entries becomes, at compile time, a table indexed by SDL scan code, so pc_key is one bounds
 * check and one lookup. system_key_code searches the short kSystemKeys list declared in the
 * header. Neither function keeps any state, so both can be called from anywhere at any time.
 */
#include "client/window/keymap.h"

#include <array>

namespace nyro::client::window {

namespace {

// One row of the key list: an SDL code and the PC key it becomes.
struct Entry {
  // The SDL scan code, also the index of the entry's slot in kTable.
  SDL_Scancode sdl;
  // The code sent to the host; 0 marks an unused slot of kTable, so no listed key may use 0.
  std::uint16_t scan;
  // The extended bit; with scan it tells apart keys that share a code, such as Pause and Num Lock.
  bool extended;
};

// Every key of a PC keyboard (with the Japanese, Korean and Brazilian extras and the media keys).
// Pause sends 0x45 without the extended bit and Num Lock 0x45 with it, as a PC keyboard driver
// reports them; Print Screen is E0 37.
constexpr Entry kKeys[] = {
    {SDL_SCANCODE_ESCAPE, 0x01, false},
    {SDL_SCANCODE_1, 0x02, false},
    {SDL_SCANCODE_2, 0x03, false},
    {SDL_SCANCODE_3, 0x04, false},
    {SDL_SCANCODE_4, 0x05, false},
    {SDL_SCANCODE_5, 0x06, false},
    {SDL_SCANCODE_6, 0x07, false},
    {SDL_SCANCODE_7, 0x08, false},
    {SDL_SCANCODE_8, 0x09, false},
    {SDL_SCANCODE_9, 0x0A, false},
    {SDL_SCANCODE_0, 0x0B, false},
    {SDL_SCANCODE_MINUS, 0x0C, false},
    {SDL_SCANCODE_EQUALS, 0x0D, false},
    {SDL_SCANCODE_BACKSPACE, 0x0E, false},
    {SDL_SCANCODE_TAB, 0x0F, false},
    {SDL_SCANCODE_Q, 0x10, false},
    {SDL_SCANCODE_W, 0x11, false},
    {SDL_SCANCODE_E, 0x12, false},
    {SDL_SCANCODE_R, 0x13, false},
    {SDL_SCANCODE_T, 0x14, false},
    {SDL_SCANCODE_Y, 0x15, false},
    {SDL_SCANCODE_U, 0x16, false},
    {SDL_SCANCODE_I, 0x17, false},
    {SDL_SCANCODE_O, 0x18, false},
    {SDL_SCANCODE_P, 0x19, false},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, false},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, false},
    {SDL_SCANCODE_RETURN, 0x1C, false},
    {SDL_SCANCODE_LCTRL, 0x1D, false},
    {SDL_SCANCODE_A, 0x1E, false},
    {SDL_SCANCODE_S, 0x1F, false},
    {SDL_SCANCODE_D, 0x20, false},
    {SDL_SCANCODE_F, 0x21, false},
    {SDL_SCANCODE_G, 0x22, false},
    {SDL_SCANCODE_H, 0x23, false},
    {SDL_SCANCODE_J, 0x24, false},
    {SDL_SCANCODE_K, 0x25, false},
    {SDL_SCANCODE_L, 0x26, false},
    {SDL_SCANCODE_SEMICOLON, 0x27, false},
    {SDL_SCANCODE_APOSTROPHE, 0x28, false},
    {SDL_SCANCODE_GRAVE, 0x29, false},
    {SDL_SCANCODE_LSHIFT, 0x2A, false},
    {SDL_SCANCODE_BACKSLASH, 0x2B, false},
    {SDL_SCANCODE_NONUSHASH, 0x2B, false},
    {SDL_SCANCODE_Z, 0x2C, false},
    {SDL_SCANCODE_X, 0x2D, false},
    {SDL_SCANCODE_C, 0x2E, false},
    {SDL_SCANCODE_V, 0x2F, false},
    {SDL_SCANCODE_B, 0x30, false},
    {SDL_SCANCODE_N, 0x31, false},
    {SDL_SCANCODE_M, 0x32, false},
    {SDL_SCANCODE_COMMA, 0x33, false},
    {SDL_SCANCODE_PERIOD, 0x34, false},
    {SDL_SCANCODE_SLASH, 0x35, false},
    {SDL_SCANCODE_RSHIFT, 0x36, false},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, false},
    {SDL_SCANCODE_LALT, 0x38, false},
    {SDL_SCANCODE_SPACE, 0x39, false},
    {SDL_SCANCODE_CAPSLOCK, 0x3A, false},
    {SDL_SCANCODE_F1, 0x3B, false},
    {SDL_SCANCODE_F2, 0x3C, false},
    {SDL_SCANCODE_F3, 0x3D, false},
    {SDL_SCANCODE_F4, 0x3E, false},
    {SDL_SCANCODE_F5, 0x3F, false},
    {SDL_SCANCODE_F6, 0x40, false},
    {SDL_SCANCODE_F7, 0x41, false},
    {SDL_SCANCODE_F8, 0x42, false},
    {SDL_SCANCODE_F9, 0x43, false},
    {SDL_SCANCODE_F10, 0x44, false},
    {SDL_SCANCODE_PAUSE, 0x45, false},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, true},
    {SDL_SCANCODE_SCROLLLOCK, 0x46, false},
    {SDL_SCANCODE_KP_7, 0x47, false},
    {SDL_SCANCODE_KP_8, 0x48, false},
    {SDL_SCANCODE_KP_9, 0x49, false},
    {SDL_SCANCODE_KP_MINUS, 0x4A, false},
    {SDL_SCANCODE_KP_4, 0x4B, false},
    {SDL_SCANCODE_KP_5, 0x4C, false},
    {SDL_SCANCODE_KP_6, 0x4D, false},
    {SDL_SCANCODE_KP_PLUS, 0x4E, false},
    {SDL_SCANCODE_KP_1, 0x4F, false},
    {SDL_SCANCODE_KP_2, 0x50, false},
    {SDL_SCANCODE_KP_3, 0x51, false},
    {SDL_SCANCODE_KP_0, 0x52, false},
    {SDL_SCANCODE_KP_PERIOD, 0x53, false},
    {SDL_SCANCODE_SYSREQ, 0x54, false},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56, false},
    {SDL_SCANCODE_F11, 0x57, false},
    {SDL_SCANCODE_F12, 0x58, false},
    {SDL_SCANCODE_KP_EQUALS, 0x59, false},
    {SDL_SCANCODE_F13, 0x64, false},
    {SDL_SCANCODE_F14, 0x65, false},
    {SDL_SCANCODE_F15, 0x66, false},
    {SDL_SCANCODE_F16, 0x67, false},
    {SDL_SCANCODE_F17, 0x68, false},
    {SDL_SCANCODE_F18, 0x69, false},
    {SDL_SCANCODE_F19, 0x6A, false},
    {SDL_SCANCODE_F20, 0x6B, false},
    {SDL_SCANCODE_F21, 0x6C, false},
    {SDL_SCANCODE_F22, 0x6D, false},
    {SDL_SCANCODE_F23, 0x6E, false},
    {SDL_SCANCODE_INTERNATIONAL2, 0x70, false},  // katakana / hiragana
    {SDL_SCANCODE_LANG2, 0x71, false},           // hanja
    {SDL_SCANCODE_LANG1, 0x72, false},           // han / yeong
    {SDL_SCANCODE_INTERNATIONAL1, 0x73, false},  // ro
    {SDL_SCANCODE_F24, 0x76, false},
    {SDL_SCANCODE_INTERNATIONAL4, 0x79, false},  // henkan
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B, false},  // muhenkan
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D, false},  // yen
    {SDL_SCANCODE_KP_COMMA, 0x7E, false},
    // The extended keys.
    {SDL_SCANCODE_AUDIOPREV, 0x10, true},
    {SDL_SCANCODE_AUDIONEXT, 0x19, true},
    {SDL_SCANCODE_KP_ENTER, 0x1C, true},
    {SDL_SCANCODE_RCTRL, 0x1D, true},
    {SDL_SCANCODE_MUTE, 0x20, true},
    {SDL_SCANCODE_AUDIOMUTE, 0x20, true},
    {SDL_SCANCODE_CALCULATOR, 0x21, true},
    {SDL_SCANCODE_AUDIOPLAY, 0x22, true},
    {SDL_SCANCODE_AUDIOSTOP, 0x24, true},
    {SDL_SCANCODE_VOLUMEDOWN, 0x2E, true},
    {SDL_SCANCODE_VOLUMEUP, 0x30, true},
    {SDL_SCANCODE_AC_HOME, 0x32, true},
    {SDL_SCANCODE_KP_DIVIDE, 0x35, true},
    {SDL_SCANCODE_PRINTSCREEN, 0x37, true},
    {SDL_SCANCODE_RALT, 0x38, true},
    {SDL_SCANCODE_HOME, 0x47, true},
    {SDL_SCANCODE_UP, 0x48, true},
    {SDL_SCANCODE_PAGEUP, 0x49, true},
    {SDL_SCANCODE_LEFT, 0x4B, true},
    {SDL_SCANCODE_RIGHT, 0x4D, true},
    {SDL_SCANCODE_END, 0x4F, true},
    {SDL_SCANCODE_DOWN, 0x50, true},
    {SDL_SCANCODE_PAGEDOWN, 0x51, true},
    {SDL_SCANCODE_INSERT, 0x52, true},
    {SDL_SCANCODE_DELETE, 0x53, true},
    {SDL_SCANCODE_LGUI, 0x5B, true},
    {SDL_SCANCODE_RGUI, 0x5C, true},
    {SDL_SCANCODE_APPLICATION, 0x5D, true},
    {SDL_SCANCODE_POWER, 0x5E, true},
    {SDL_SCANCODE_SLEEP, 0x5F, true},
    {SDL_SCANCODE_AC_SEARCH, 0x65, true},
    {SDL_SCANCODE_AC_BOOKMARKS, 0x66, true},
    {SDL_SCANCODE_AC_REFRESH, 0x67, true},
    {SDL_SCANCODE_AC_STOP, 0x68, true},
    {SDL_SCANCODE_AC_FORWARD, 0x69, true},
    {SDL_SCANCODE_AC_BACK, 0x6A, true},
    {SDL_SCANCODE_COMPUTER, 0x6B, true},
    {SDL_SCANCODE_MAIL, 0x6C, true},
    {SDL_SCANCODE_MEDIASELECT, 0x6D, true},
};

// Built at compile time: the array starts value-initialised, so every SDL code missing from kKeys
// keeps scan 0, and each entry is copied into the slot of its own SDL code. Were a code listed
// twice, the later entry would win. Several SDL codes may land on the same PC key (Backslash and
// Non-US Hash, Mute and Audio Mute), which is fine since the lookup only runs from SDL to PC.
constexpr auto kTable = [] {
  // One slot for each SDL scan code, so any code inside SDL's range has a place to look up.
  std::array<Entry, SDL_NUM_SCANCODES> table{};
  for (const Entry& e : kKeys) table[e.sdl] = e;
  return table;
}();

}  // namespace

std::optional<PcKey> pc_key(SDL_Scancode code) {
  // SDL_SCANCODE_UNKNOWN and anything outside the array are refused before indexing, so no stray
  // value reads past kTable.
  if (code <= SDL_SCANCODE_UNKNOWN || code >= SDL_NUM_SCANCODES) return std::nullopt;
  const Entry& e = kTable[code];
  // A slot never filled from kKeys still has scan 0: the key has no PC counterpart and key() sends
  // nothing for it.
  if (e.scan == 0) return std::nullopt;
  return PcKey{e.scan, e.extended};
}

std::uint32_t system_key_code(SDL_Scancode code) {
  // A linear search over the five entries is enough; the first match wins.
  for (const SystemKey& key : kSystemKeys) {
    if (key.code == code) return key.vk;
  }
  // 0 doubles as "not a system key", which InputCapture::system_key checks before doing anything
  // else.
  return 0;
}

}  // namespace nyro::client::window
