// The player's options record: the command line, completed from the settings and by the session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/crypto.h"

namespace nyro::settings {
class Settings;
}

namespace nyro::client {

// Numbers are 0 and switches false when unset.
struct Options {
  std::optional<std::string> target;      // address, invite code or link; none: search the network
  std::optional<std::string> invite_key;  // set by the session for invite routes only
  std::uint32_t pin = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;     // Mbps
  std::uint32_t exit_after = 0;  // seconds
  std::uint32_t quit_hold = 0;   // ms
  std::uint16_t quit_mask = 0;   // pad button bits of the quit combination
  bool fullscreen = false;
  bool no_gamepad = false;
  bool view_only = false;
  bool no_prompt = false;
  bool h264 = false;
  bool swap_ab = false;
  bool swap_xy = false;
  bool no_rumble = false;
  bool no_audio = false;
  bool overlay = false;
  bool fixed_bitrate = false;
  bool no_capture_keys = false;
  bool no_clipboard = false;
  bool mic = false;
  bool full_color = false;
  std::optional<crypto::Key> pair_key;  // an account link's key: never saved
  bool trusted = false;
  std::uint8_t key_quit = 0;  // hotkey letters; 0: the player's defaults
  std::uint8_t key_full = 0;
  std::uint8_t key_mouse = 0;

  // Completes the record from the settings: values the command line left at 0 are taken from
  // them, switches are only ever turned on, and the settings-only fields are replaced.
  void apply_settings(const settings::Settings& settings);

  bool operator==(const Options&) const = default;
};

}  // namespace nyro::client
