#include "proto/computer_name.h"

#include <unistd.h>

#include <string_view>

#include "core/utf8.h"

namespace nyro::proto {

std::optional<std::string> computer_name(const char* variable) {
  if (variable != nullptr && *variable != '\0' && utf8::valid(variable)) return std::string(variable);
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) == 0 && buf[0] && utf8::valid(buf)) return std::string(buf);
  return std::nullopt;
}

}  // namespace nyro::proto
