/*
 * Keeps the user's settings as text values keyed by name, and kDefaults is the only list of keys,
 * their defaults and their file order. The constructor fills every key from it, and set is the
 * only gate for changes: the key must be listed and the value must meet its rule in accepts. parse
 * runs each file line through set, and text writes every key back in list order for save.
 */
#include "settings/settings.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/number.h"
#include "core/utf8.h"
#include "proto/config.h"
#include "proto/hex.h"

namespace nyro::settings {

namespace {

// Both live in the configuration folder; the second keeps a copy of a file that had lines parse
// dropped.
constexpr std::string_view kFileName = "settings.txt";
constexpr std::string_view kBadFileName = "settings.txt.bad";

// Pastes the built-in host, a colon and the port into one string literal, so NYRO_SERVER(47820)
// becomes the host followed by ":47820".
#define NYRO_SERVER(port) NYRO_BUILTIN_SERVER ":" #port

// This order is the order text() writes, and set refuses any key not listed here.
constexpr std::array<Default, 38> kDefaults{{
    {"accent", "c9f02e"},
    {"theme", "dark"},
    {"lang", "ar"},
    {"name", ""},
    {"intro", "1"},
    {"gamepad", "1"},
    {"rumble", "1"},
    {"swap_ab", "0"},
    {"swap_xy", "0"},
    {"quit_combo", "start_back_lb_rb"},
    {"quit_hold", "1000"},
    {"key_quit", "Q"},
    {"key_full", "F"},
    {"key_mouse", "M"},
    {"capture_keys", "1"},
    {"res", ""},
    {"fps", ""},
    {"bitrate", ""},
    {"codec", "auto"},
    {"fullscreen", "1"},
    {"audio", "1"},
    {"overlay", "0"},
    {"adaptive", "1"},
    {"clipboard", "1"},
    {"mic", "0"},
    {"full_color", "0"},
    {"autostart_host", "0"},
    {"run_at_login", "0"},
    {"match_res", "0"},
    {"virtual_display", "0"},
    {"mic_device", kPlayersSink},
    {"relay_server", NYRO_SERVER(47820)},
    {"cloud_server", NYRO_SERVER(47821)},
    {"cloud_key", "3c1f9a0e7b2d4c6a8e5f1b3d7a9c0e2f4b6d8a1c3e5f7a9b0d2c4e6f8a1b3c5d"},
    {"friends_can_join", "1"},
    {"stay_online", "1"},
    {"share_exe", ""},
    {"share_title", ""},
}};

#undef NYRO_SERVER

bool known(std::string_view key) {
  return std::any_of(kDefaults.begin(), kDefaults.end(),
                     [&](const Default& d) { return d.key == key; });
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> choices) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// Free text: valid UTF-8, at most `limit` characters, no control character and none of
// `banned`.
bool free_text(std::string_view value, std::size_t limit, std::string_view banned) {
  // The limit counts characters, not bytes, so a 24-character name may take more than 24 bytes.
  if (!utf8::valid(value) || utf8::length(value) > limit) return false;
  std::size_t pos = 0;
  while (pos < value.size()) {
    char32_t c = *utf8::next(value, pos);
    if (utf8::is_control(c)) return false;
    // Only ASCII characters are looked up in banned; a character of 128 or above passes this
    // check.
    if (c < 128 && banned.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

bool server_address(std::string_view value) {
  // An empty value passes, because all_of over no characters is true.
  return value.size() <= 100 && std::all_of(value.begin(), value.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == ':';
         });
}

bool size_text(std::string_view value) {
  std::size_t x = value.find('x');
  // Needs a number parsed on each side of the first 'x', as in "1920x1080".
  return x != std::string_view::npos && parse_unsigned<std::uint32_t>(value.substr(0, x)) &&
         parse_unsigned<std::uint32_t>(value.substr(x + 1));
}

bool small_count(std::string_view value) {
  // Empty means no choice and is accepted; otherwise the number must lie from 1 to 300.
  if (value.empty()) return true;
  auto n = parse_unsigned<std::uint32_t>(value);
  return n && *n >= 1 && *n <= 300;
}

bool hotkey_letter(std::string_view value) {
  return value.size() == 1 &&
         ((value[0] >= '0' && value[0] <= '9') || (value[0] >= 'A' && value[0] <= 'Z'));
}

// Keys without a line of their own here fall through to the 0/1 switch rule, so a new key that is
// not a switch needs its own line.
bool accepts(std::string_view key, std::string_view value) {
  if (key == "accent") return value.size() == 6 && proto::all_hex(value);
  if (key == "theme") return one_of(value, {"dark", "light"});
  if (key == "lang") return one_of(value, {"ar", "en"});
  if (key == "name") return free_text(value, 24, "\"=\\");
  if (key == "quit_combo") return quit_mask(value);
  if (key == "quit_hold") return one_of(value, {"500", "1000", "2000"});
  if (key == "key_quit" || key == "key_full" || key == "key_mouse") return hotkey_letter(value);
  if (key == "res") return value.empty() || size_text(value);
  if (key == "fps" || key == "bitrate") return small_count(value);
  if (key == "codec") return one_of(value, {"auto", "hevc", "h264"});
  if (key == "mic_device") return free_text(value, 60, "\"\\");
  if (key == "relay_server" || key == "cloud_server") return server_address(value);
  if (key == "cloud_key") return value.empty() || (value.size() == 64 && proto::all_hex(value));
  if (key == "share_exe") return free_text(value, 100, "\"/:\\");
  if (key == "share_title") return free_text(value, 120, "");
  // Every other key is a switch.
  return one_of(value, {"0", "1"});
}

}  // namespace

std::span<const Default> defaults() { return kDefaults; }

bool quit_mask(std::string_view name) {
  return one_of(name, {"l3_r3", "start_back", "lb_rb_l3_r3", "start_back_lb_rb"});
}

Settings::Settings() {
  // Every listed key gets its default here, so get gives a value for any known key rather than
  // empty.
  for (const Default& d : kDefaults) values_.emplace(d.key, d.value);
}

Settings Settings::parse(std::string_view text, bool* damaged) {
  Settings settings;
  bool dropped = false;
  // Each line stands on its own: a broken line costs its own setting and nothing else.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // With no trailing newline, the last line runs to the end and the rest of the text is
    // consumed.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Trimming also drops the carriage return of a CR LF line end.
    if (utf8::trim(line).empty()) continue;
    if (!utf8::valid(line)) {
      dropped = true;
      continue;
    }
    // The split is at the first '=', so a value may itself contain '=' where its rule allows.
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      dropped = true;
      continue;
    }
    std::string_view key = utf8::trim(line.substr(0, equals));
    std::string_view value = utf8::trim(line.substr(equals + 1));
    // An earlier release's accent colour moved to its successor.
    if (key == "accent" && value == "cdf22b") value = "c9f02e";
    // The same rules as a change: a value no change could have stored is not taken either.
    if (!settings.set(key, value)) dropped = true;
  }
  if (damaged) *damaged = dropped;
  return settings;
}

Settings Settings::load() {
  auto content = proto::read_file(proto::config_dir() / kFileName);
  // A file that cannot be read gives the defaults, and nothing reports it.
  return content ? parse(*content) : Settings();
}

std::string Settings::get(std::string_view key) const {
  auto it = values_.find(std::string(key));
  return it == values_.end() ? std::string() : it->second;
}

bool Settings::on(std::string_view key) const { return get(key) == "1"; }

std::uint32_t Settings::number(std::string_view key) const {
  return parse_unsigned<std::uint32_t>(get(key)).value_or(0);
}

bool Settings::set(std::string_view key, std::string_view value) {
  if (!known(key)) return false;
  // Trimmed before the check, so " dark " is stored as "dark"; this covers direct calls as well as
  // parse.
  value = utf8::trim(value);
  if (!accepts(key, value)) return false;
  values_[std::string(key)] = std::string(value);
  return true;
}

std::string Settings::text() const {
  std::string text;
  // Walking kDefaults instead of the unordered map gives a fixed order.
  for (const Default& d : kDefaults) {
    text += d.key;
    text += '=';
    text += get(d.key);
    text += '\n';
  }
  return text;
}

Status Settings::save() const {
  const auto dir = proto::config_dir();
  // A file with lines that were not taken is kept as it was before it is first written over,
  // so nothing the user wrote is lost without a trace.
  if (auto content = proto::read_file(dir / kFileName)) {
    bool damaged = false;
    (void)parse(*content, &damaged);
    if (damaged) {
      // Overwrites any earlier copy with owner-only permissions; failing here stops the save
      // before the settings file is touched.
      if (auto kept = proto::replace_file(dir / kBadFileName, *content, 0600); !kept) {
        return fail("cannot keep the damaged settings: " + kept.error());
      }
    }
  }
  return proto::replace_file(dir / kFileName, text(), 0600);
}

}  // namespace nyro::settings
