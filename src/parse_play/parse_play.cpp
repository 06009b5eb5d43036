/*
 * Reads the player's option words against two tables of pointers to Options members, one for
 * switches and one for numbers, and handles --res and the target apart. takes_value uses the same
 * number table, so other readers of the words skip values the same way. The hide functions
 * overwrite secret words in place, in the caller's argument memory.
 */
#include "parse_play/parse_play.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/number.h"
#include "settings/settings.h"

namespace nyro {

namespace {

using client::Options;

// Options that take the next word as their number.
struct NumberOption {
  std::string_view word;
  std::uint32_t Options::*field;
};
constexpr NumberOption kNumberOptions[] = {
    {"--pin", &Options::pin},
    {"--fps", &Options::fps},
    {"--bitrate", &Options::bitrate},
    {"--exit-after", &Options::exit_after},
};

struct FlagOption {
  std::string_view word;
  bool Options::*field;
};
constexpr FlagOption kFlagOptions[] = {
    {"--fullscreen", &Options::fullscreen},
    {"--no-gamepad", &Options::no_gamepad},
    {"--view-only", &Options::view_only},
    {"--no-prompt", &Options::no_prompt},
    {"--h264", &Options::h264},
    {"--overlay", &Options::overlay},
    {"--fixed-bitrate", &Options::fixed_bitrate},
    {"--no-capture-keys", &Options::no_capture_keys},
    {"--no-clipboard", &Options::no_clipboard},
    {"--mic", &Options::mic},
    {"--full-color", &Options::full_color},
    {"--trusted", &Options::trusted},
};

}  // namespace

Result<client::Options> parse_play(const std::vector<std::string>& words,
                                   const settings::Source& settings) {
  Options options;
  bool use_settings = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // value() moves i onto the next word, so the loop skips a consumed value. An option in last
    // place fails with "<word> needs a value".
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= words.size()) return fail(word + " needs a value");
      return words[++i];
    };

    // This only marks the settings to be read after the loop, so its place among the words does
    // not matter and numbers given on the command line are kept.
    if (word == "--use-settings") {
      use_settings = true;
      continue;
    }
    bool matched = false;
    for (const FlagOption& flag : kFlagOptions) {
      if (word == flag.word) {
        options.*flag.field = true;
        matched = true;
      }
    }
    if (matched) continue;
    for (const NumberOption& number : kNumberOptions) {
      if (word != number.word) continue;
      auto text = value();
      if (!text) return text.take_error();
      auto parsed = parse_unsigned<std::uint32_t>(*text);
      if (!parsed) return fail(word + " must be a number");
      options.*number.field = *parsed;
      matched = true;
    }
    if (matched) continue;
    if (word == "--res") {
      auto text = value();
      if (!text) return text.take_error();
      std::string_view size = *text;
      // Either x or X separates the sizes, so 1280X720 gives 1280 by 720. No separator, or a side
      // that does not parse, fails.
      std::size_t x = size.find_first_of("xX");
      std::optional<std::uint32_t> width, height;
      if (x != std::string_view::npos) {
        width = parse_unsigned<std::uint32_t>(size.substr(0, x));
        height = parse_unsigned<std::uint32_t>(size.substr(x + 1));
      }
      if (!width || !height) return fail("--res looks like 1920x1080");
      options.width = *width;
      options.height = *height;
      continue;
    }
    // The first plain word becomes the target. A second plain word is an error, as is any unknown
    // word starting with "-".
    if (word.starts_with("-") || options.target) return fail("unknown option \"" + word + "\"");
    options.target = word;
  }
  if (use_settings) options.apply_settings(settings.load());
  return options;
}

bool takes_value(std::string_view word) {
  if (word == "--res") return true;
  for (const NumberOption& number : kNumberOptions) {
    if (word == number.word) return true;
  }
  return false;
}

void hide_play_secrets(std::span<char*> words,
                       const std::function<bool(std::string_view)>& is_code) {
  // Each byte up to the terminator becomes 'x', so the word keeps its length in the argument
  // memory.
  auto blank = [](char* from) {
    for (char* c = from; *c != '\0'; ++c) *c = 'x';
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    char* word = words[i];
    if (word == nullptr) continue;
    // The word after --pin is blanked whatever it holds, and i steps past it so that it is not
    // also checked as a link or code.
    if (std::string_view(word) == "--pin") {
      if (i + 1 < words.size() && words[i + 1] != nullptr) blank(words[++i]);
      continue;
    }
    // Only the text after the first '#' is blanked, so the part before it stays readable. is_code
    // is asked only about words without '#', and an empty is_code is never called.
    if (char* hash = std::strchr(word, '#')) {
      blank(hash + 1);
    } else if (is_code && is_code(word)) {
      blank(word);
    }
  }
}

void hide_account_secrets(std::span<char*> words,
                          const std::function<bool(std::string_view)>& is_code) {
  if (words.empty() || words[0] == nullptr) return;
  const std::string_view sub = words[0];
  // For login and register, indices 2 to 4 at most are blanked, so the user name stays and shorter
  // lists blank only what they have. connect hands everything after its third word to the player's
  // rules.
  if (sub == "login" || sub == "register") {
    // words: sub-command, user name, password, recovery code, authenticator code
    for (std::size_t i = 2; i < std::min<std::size_t>(words.size(), 5); ++i) {
      if (words[i] != nullptr)
        for (char* c = words[i]; *c != '\0'; ++c) *c = 'x';
    }
  } else if (sub == "connect" && words.size() > 3) {
    // words: sub-command, user name, device id, then the player's options
    hide_play_secrets(words.subspan(3), is_code);
  }
}

}  // namespace nyro
