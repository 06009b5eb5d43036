// The user's settings: named text values with built-in defaults, kept in "settings.txt".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"

namespace nyro::settings {

// Host of the built-in relay and account servers (ports 47820 and 47821).
#ifndef NYRO_BUILTIN_SERVER
#define NYRO_BUILTIN_SERVER "relay.nyro.example.net"
#endif
inline constexpr std::string_view kBuiltinServer = NYRO_BUILTIN_SERVER;

// The PulseAudio sink that plays the players' microphones unless `mic_device` names another:
// the host's hint tells how to make it, and the interface names it.
inline constexpr std::string_view kPlayersSink = "nyro_players";

struct Default {
  std::string_view key;
  std::string_view value;
};

// Every key with its default, in file order.
std::span<const Default> defaults();

class Settings {
 public:
  // The defaults.
  Settings();

  // The defaults, overlaid by "settings.txt" of the configuration folder. Never fails.
  static Settings load();
  // The defaults, overlaid line by line by a settings text. A line is dropped, leaving its
  // setting as it was, when it is not valid UTF-8, has no "=", names no setting or holds a value
  // that `set` would refuse; every other line counts (a later line for a key wins). `damaged`,
  // when given, tells whether any line was dropped (blank lines are not counted).
  static Settings parse(std::string_view text, bool* damaged = nullptr);

  // The value of a key, empty when absent.
  std::string get(std::string_view key) const;
  // True only for exactly "1".
  bool on(std::string_view key) const;
  // The value as an unsigned 32-bit number ("+" allowed), 0 when absent or not a number.
  std::uint32_t number(std::string_view key) const;
  // Stores the value with white space trimmed when the key is known and the value meets its
  // rule; false (nothing changed) otherwise.
  bool set(std::string_view key, std::string_view value);

  // The file's text: every key in order as "key=value\n".
  std::string text() const;
  // Replaces "settings.txt" as a whole; on failure the old file stays and the reason is given.
  // When the file being replaced has lines `parse` drops, it is first kept as it is in
  // "settings.txt.bad" (a failure to keep it fails the save).
  Status save() const;

 private:
  std::unordered_map<std::string, std::string> values_;
};

// Tells whether a text is one of the quit-combination names.
bool quit_mask(std::string_view name);

}  // namespace nyro::settings
