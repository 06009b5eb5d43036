// The name this computer goes by on the network.
#pragma once

#include <optional>
#include <string>

namespace nyro::proto {

// The one naming rule of host, player and account: `variable` (the COMPUTERNAME environment
// value, null when unset) when it is valid, non-empty UTF-8, else the system's host name; nothing
// when neither gives such a text.
std::optional<std::string> computer_name(const char* variable);

}  // namespace nyro::proto
