// What the account client says about reaching its server: one line when the server becomes
// unreachable or stops proving its key, and one when it is reached and proves it again, not one
// at every retry in between (with no server set up, or a wrong key, the retries go on for as long
// as the program runs).
#pragma once

#include <optional>
#include <string>

namespace nyro::cloud {

class ReachNote {
 public:
  // An attempt to reach the server failed with `error`: the line to print, or none.
  std::optional<std::string> failed(const std::string& error);
  // The server was reached but did not prove its key (`error`): the line to print, or none.
  std::optional<std::string> unproven(const std::string& error);
  // The server was reached and proved its key: the line to print, or none.
  std::optional<std::string> reached();

 private:
  enum class Trouble { None, Unreachable, Unproven };
  Trouble trouble_ = Trouble::None;
};

}  // namespace nyro::cloud
