#include "parse_play/play_environment.h"

#include <cstdlib>
#include <cstring>

#include "parse_play/parse_play.h"

namespace nyro {

namespace {

// The variable's value, removed from the environment; empty when unset.
std::string take(const char* name) {
  char* value = std::getenv(name);
  std::string out = value ? value : "";
  // The variable's bytes in this process's memory are overwritten too, so a later look at the
  // process's environment finds nothing either.
  if (value) std::memset(value, 'x', out.size());
  ::unsetenv(name);
  return out;
}

}  // namespace

void take_play_environment(std::vector<std::string>& words) {
  // Both leave the environment whatever happens, so nothing this process starts inherits them.
  const std::string link = take("NYRO_PLAY_LINK");
  const std::string pin = take("NYRO_PLAY_PIN");
  // What a person typed wins over what the environment holds.
  bool has_target = false;
  bool has_pin = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (takes_value(words[i])) {
      has_pin = has_pin || words[i] == "--pin";
      ++i;
    } else if (!words[i].starts_with("-")) {
      has_target = true;
    }
  }
  if (!link.empty() && !has_target) words.push_back(link);
  if (!pin.empty() && !has_pin) {
    words.push_back("--pin");
    words.push_back(pin);
  }
}

}  // namespace nyro
