// Collects the lines a component writes, each as it would stand on standard output without its
// line feed, for checking them in tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "proto/line_sink.h"
#include "support/status_text.h"

namespace nyro::test {

class RecordingOutput final : public proto::LineSink {
 public:
  void status(const proto::StatusLine& line) override { lines.push_back(line_text(line)); }
  void print(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

}  // namespace nyro::test
