// The `nyro account` command: the account client's operations from the command line.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace nyro {

Status account_command(const std::vector<std::string>& words);

}  // namespace nyro
