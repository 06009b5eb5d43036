// Reads a password that was not given on the command line.
#pragma once

#include <string>

#include "core/result.h"

namespace nyro::cloud {

// On a terminal: asks on standard error and reads one line without echo. Otherwise: reads one
// line from standard input. The line end is not part of the password.
Result<std::string> read_password();

}  // namespace nyro::cloud
