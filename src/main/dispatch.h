// The command word dispatch of the one executable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/version.h"

namespace nyro {

extern const std::string_view kHelpText;

// Best-effort process set-up done before the command line is looked at.
void prepare_process();

// Runs the role or task named by the first word and returns the exit code.
int main(const std::vector<std::string>& args);

struct VddArgs {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint64_t hold_seconds = 5;
};
// The `vdd` arguments (the words after `vdd`); bad ones fall back to the defaults.
VddArgs parse_vdd(const std::vector<std::string>& words);

}  // namespace nyro
