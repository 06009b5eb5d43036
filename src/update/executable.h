// The running program's own file, and starting a program that outlives this one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace nyro::update {

// The running executable's full path; the system's error text when it cannot be found.
Result<std::filesystem::path> running_executable();

// Starts `program` with `args` and this process's environment plus `extra_env` ("NAME=value"
// entries that add or replace). No descriptor beyond standard input, output and error is
// passed on (a listening socket of this process must not live on in the new one), and nothing
// ties it to this process's life. Fails with the system's text when it cannot be started.
Status start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_env);

}  // namespace nyro::update
