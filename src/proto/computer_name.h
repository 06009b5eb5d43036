// The name this computer goes by on the network.
#pragma once

#include <optional>
#include <string>

namespace nyro::proto {

// COMPUTERNAME when it is set to valid UTF-8, else the system's host name; nothing when neither
// gives a valid, non-empty text.
std::optional<std::string> computer_name();

}  // namespace nyro::proto
