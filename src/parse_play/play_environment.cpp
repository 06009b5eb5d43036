#include "parse_play/play_environment.h"

#include <cstdlib>
#include <cstring>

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
  const std::string link = take("NYRO_PLAY_LINK");
  const std::string pin = take("NYRO_PLAY_PIN");
  if (!link.empty()) words.push_back(link);
  if (!pin.empty()) {
    words.push_back("--pin");
    words.push_back(pin);
  }
}

}  // namespace nyro
