#include "parse_play/play_environment.h"

#include <cstdlib>

namespace nyro {

namespace {

// The variable's value, removed from the environment; empty when unset.
std::string take(const char* name) {
  const char* value = std::getenv(name);
  std::string out = value ? value : "";
  ::unsetenv(name);
  return out;
}

}  // namespace

void take_play_environment(std::vector<std::string>& words) {
  const std::string link = take("NYRO_PLAY_LINK");
  const std::string pin = take("NYRO_PLAY_PIN");
  if (!link.empty()) words.push_back(link);
  if (!pin.empty()) {
    words.push_back("--pin");
    words.push_back(pin);
  }
}

}  // namespace nyro
