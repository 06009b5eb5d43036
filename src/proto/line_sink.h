// Where a role writes its status lines and its lines for people: the host and the player write
// through one of these, standard output in the product and a recorder in tests.
#pragma once

#include <string_view>

#include "proto/status.h"

namespace nyro::proto {

class LineSink {
 public:
  virtual ~LineSink() = default;
  // One status line ("@tag fields").
  virtual void status(const StatusLine& line) = 0;
  // One line for people.
  virtual void print(std::string_view text) = 0;
};

// Standard output, through the process's line writer: whole lines, never mixed, and cleaned of
// control characters so outside text cannot break a line.
class StdoutSink final : public LineSink {
 public:
  void status(const StatusLine& line) override { proto::status(line); }
  void print(std::string_view text) override { print_line(text); }
};

}  // namespace nyro::proto
