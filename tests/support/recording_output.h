// Collects the lines a component writes, for checking them in tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/output.h"

namespace nyro::test {

class RecordingOutput final : public host::Output {
 public:
  void line(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

}  // namespace nyro::test
