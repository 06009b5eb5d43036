// What the account client says about reaching its server: one line when the server becomes
// unreachable and one when it is reached again, not one at every retry in between (with no
// server set up, the retries go on for as long as the program runs).
#pragma once

#include <optional>
#include <string>

namespace nyro::cloud {

class ReachNote {
 public:
  // An attempt to reach the server failed with `error`: the line to print, or none.
  std::optional<std::string> failed(const std::string& error);
  // An attempt reached the server: the line to print, or none.
  std::optional<std::string> reached();

 private:
  bool down_ = false;
};

}  // namespace nyro::cloud
