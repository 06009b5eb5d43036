// The running program's own file.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace nyro::update {

// The running executable's full path; the system's error text when it cannot be found.
Result<std::filesystem::path> running_executable();

}  // namespace nyro::update
