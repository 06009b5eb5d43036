// A status line as it stands on standard output, without its line feed; "" for none.
#pragma once

#include <optional>
#include <string>

#include "proto/status.h"

namespace nyro::test {

inline std::string line_text(const proto::StatusLine& line) {
  const std::string text = line.text();
  return text.substr(0, text.size() - 1);
}

inline std::string line_text(const std::optional<proto::StatusLine>& line) {
  return line ? line_text(*line) : std::string();
}

}  // namespace nyro::test
