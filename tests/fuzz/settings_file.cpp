// The settings file and its application to the player's options. The input is split at the
// first zero byte: before it a settings file's text, after it key and value pairs for `set`
// (each a piece of the input: key, then value, separated by zero bytes).
// Properties: a loaded record saves as exactly one line per key, and what it saves loads back
// the same; `set` stores the trimmed value or nothing; applying the settings only turns the
// player's switches on and keeps the numbers the command line gave.
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "fuzz/check.h"
#include "parse_play/options.h"
#include "settings/settings.h"

namespace {

using nyro::settings::Settings;

std::string_view next_word(std::string_view& rest) {
  std::size_t end = rest.find('\0');
  std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return word;
}

void saved_loads_back(const Settings& s) {
  const std::string text = s.text();
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  FUZZ_CHECK(lines == nyro::settings::defaults().size());
  Settings again = Settings::parse(text);
  for (const auto& d : nyro::settings::defaults()) {
    // The one rewrite that load makes: the old accent colour becomes the current one.
    if (d.key == "accent" && s.get("accent") == "cdf22b") continue;
    FUZZ_CHECK(again.get(d.key) == s.get(d.key));
  }
}

void apply(const Settings& s, std::uint32_t fps) {
  nyro::client::Options given;
  given.fps = fps;
  given.fullscreen = true;
  given.no_audio = true;
  nyro::client::Options options = given;
  options.apply_settings(s);
  FUZZ_CHECK(options.fullscreen && options.no_audio);
  if (fps != 0) FUZZ_CHECK(options.fps == fps);
  if (s.on("mic")) FUZZ_CHECK(options.mic);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view file = next_word(rest);
  Settings s = Settings::parse(file);
  for (const auto& d : nyro::settings::defaults()) {
    // Load stores no value with white space around it, and none that a change would refuse.
    std::string value = s.get(d.key);
    FUZZ_CHECK(nyro::utf8::trim(value) == value);
    FUZZ_CHECK(Settings().set(d.key, value));
  }
  saved_loads_back(s);
  apply(s, file.empty() ? 0 : static_cast<std::uint8_t>(file[0]));

  while (!rest.empty()) {
    std::string_view key = next_word(rest);
    std::string_view value = next_word(rest);
    const std::string before = s.get(key);
    if (s.set(key, value)) {
      FUZZ_CHECK(s.get(key) == nyro::utf8::trim(value));
      FUZZ_CHECK(nyro::utf8::valid(s.get(key)));
      // A value that `set` accepts never breaks the file's lines.
      FUZZ_CHECK(s.get(key).find('\n') == std::string::npos);
    } else {
      FUZZ_CHECK(s.get(key) == before);
    }
  }
  saved_loads_back(s);
  apply(s, 0);
  return 0;
}
