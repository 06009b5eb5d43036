// The player's command line: words separated by zero bytes. Any words give options or an
// error text, never a crash; a target is never an option word; and reading the same words
// twice gives the same record.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "parse_play/parse_play.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // --use-settings reads the configuration folder: point it at one that does not exist.
  static const bool home = [] { return setenv("NYRO_HOME", "/nonexistent/nyro-fuzz", 1) == 0; }();
  FUZZ_CHECK(home);
  std::vector<std::string> words;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    words.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  auto options = nyro::parse_play(words);
  auto again = nyro::parse_play(words);
  FUZZ_CHECK(options.ok() == again.ok());
  if (!options) {
    FUZZ_CHECK(!options.error().empty() && options.error() == again.error());
    return 0;
  }
  FUZZ_CHECK(*options == *again);
  if (options->target) FUZZ_CHECK(!options->target->starts_with("-"));
  return 0;
}
