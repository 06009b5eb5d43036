#include "client/connect/prompt.h"

#include <cstdio>
#include <iostream>

#include "core/utf8.h"

namespace nyro::client {

// Flushes the question so it shows before the read blocks, then returns the next line of standard
// input trimmed, or nothing once the input has ended.
std::optional<std::string> prompt(const std::string& question) {
  std::fputs(question.c_str(), stdout);
  std::fflush(stdout);
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return std::string(utf8::trim(line));
}

}  // namespace nyro::client
