// A question on the console and the answer typed to it.
#pragma once

#include <optional>
#include <string>

namespace nyro::client {

// Prints the question without a line end, reads one line and returns it trimmed of white space;
// nothing once standard input has ended or cannot be read.
std::optional<std::string> prompt(const std::string& question);

}  // namespace nyro::client
