// Where the host writes its status lines and human lines.
#pragma once

#include <string_view>

namespace nyro::host {

class Output {
 public:
  virtual ~Output() = default;
  // Writes `text` and a line feed as one whole line. Status lines are the texts that begin
  // with "@"; every other text is a line for people.
  virtual void line(std::string_view text) = 0;
};

// Standard output, through the process's line writer: whole lines, never mixed, and cleaned
// of control characters so outside text cannot break a line.
class StdoutOutput final : public Output {
 public:
  void line(std::string_view text) override;
};

}  // namespace nyro::host
