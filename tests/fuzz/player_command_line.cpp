// The player's command line: words separated by zero bytes. Any words give options or an
// error text, never a crash; a target is never an option word; and reading the same words
// twice gives the same record.
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "parse_play/parse_play.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // --use-settings reads the defaults.
  static const nyro::settings::FixedSource settings;
  std::vector<std::string> words;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    words.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  auto options = nyro::parse_play(words, settings);
  auto again = nyro::parse_play(words, settings);
  FUZZ_CHECK(options.ok() == again.ok());
  if (!options) {
    FUZZ_CHECK(!options.error().empty() && options.error() == again.error());
    return 0;
  }
  FUZZ_CHECK(*options == *again);
  if (options->target) FUZZ_CHECK(!options->target->starts_with("-"));
  return 0;
}
