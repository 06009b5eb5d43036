// A question on the console and the answer typed to it.
#pragma once

#include <string>

namespace nyro::client {

// Prints the question without a line end, reads one line and returns it trimmed of white space;
// a closed or unreadable standard input gives the empty text.
std::string prompt(const std::string& question);

}  // namespace nyro::client
