// The player's options record.
#pragma once

#include <string>

namespace nyro::client {

struct Options {
  std::string target;
};

}  // namespace nyro::client
