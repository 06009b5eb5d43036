// Collects the lines a component writes, each as it would stand on standard output without its
// line feed, for checking them in tests.
#pragma once

#include <mutex>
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

// The same for a component that writes from threads of its own: the lines are read as a copy.
class LockedRecordingOutput final : public proto::LineSink {
 public:
  void status(const proto::StatusLine& line) override { add(line_text(line)); }
  void print(std::string_view text) override { add(std::string(text)); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace nyro::test
