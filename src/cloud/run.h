// The account client's entry point: one command with its words.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace nyro::cloud {

Status command(const std::vector<std::string>& words);

}  // namespace nyro::cloud
