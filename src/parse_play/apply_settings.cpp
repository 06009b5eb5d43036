/*
 * Fills the player's options from the saved settings. Numbers are taken only where the record
 * still holds 0, and switches are only turned on, never off. The quit combination, quit hold and
 * hotkey fields are overwritten on every call.
 */
#include <string_view>

#include "core/number.h"
#include "parse_play/options.h"
#include "settings/settings.h"

namespace nyro::client {

namespace {

// Each named combination maps to a pad button mask; any other name, empty included, gives 0.
std::uint16_t quit_combo_mask(std::string_view name) {
  if (name == "l3_r3") return 0x00C0;
  if (name == "start_back") return 0x0030;
  if (name == "lb_rb_l3_r3") return 0x03C0;
  if (name == "start_back_lb_rb") return 0x0330;
  return 0;
}

// A hotkey is the setting's first byte, so an empty setting gives 0, the player's default.
std::uint8_t first_byte(const std::string& value) {
  return value.empty() ? 0 : static_cast<std::uint8_t>(value[0]);
}

}  // namespace

void Options::apply_settings(const settings::Settings& s) {
  if (width == 0) {
    std::string res = s.get("res");
    // Only a lowercase 'x' splits here, and a value without it leaves both sizes at 0. A side that
    // does not parse becomes 0: "1920xabc" gives width 1920 and height 0.
    if (std::size_t x = res.find('x'); x != std::string::npos) {
      std::string_view text = res;
      width = parse_unsigned<std::uint32_t>(text.substr(0, x)).value_or(0);
      height = parse_unsigned<std::uint32_t>(text.substr(x + 1)).value_or(0);
    }
  }
  if (fps == 0) fps = s.number("fps");
  if (bitrate == 0) bitrate = s.number("bitrate");
  if (s.get("codec") == "h264") h264 = true;
  if (s.on("fullscreen")) fullscreen = true;
  if (!s.on("gamepad")) no_gamepad = true;
  if (!s.on("rumble")) no_rumble = true;
  if (!s.on("audio")) no_audio = true;
  if (s.on("overlay")) overlay = true;
  if (!s.on("adaptive")) fixed_bitrate = true;
  if (!s.on("capture_keys")) no_capture_keys = true;
  if (!s.on("clipboard")) no_clipboard = true;
  if (s.on("mic")) mic = true;
  if (s.on("full_color")) full_color = true;
  if (s.on("swap_ab")) swap_ab = true;
  if (s.on("swap_xy")) swap_xy = true;
  quit_mask = quit_combo_mask(s.get("quit_combo"));
  quit_hold = s.number("quit_hold");
  key_quit = first_byte(s.get("key_quit"));
  key_full = first_byte(s.get("key_full"));
  key_mouse = first_byte(s.get("key_mouse"));
}

}  // namespace nyro::client
