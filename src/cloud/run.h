// The entry point of the `account` command word.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace nyro::cloud {

// Runs one account operation from the command line (the words after `account`).
Status command(const std::vector<std::string>& words);

}  // namespace nyro::cloud
