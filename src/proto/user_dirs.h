// The user's home and the XDG base folders, looked up in one way for every part of the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nyro::proto {

// The value of an environment variable; empty when unset.
std::string environment(const char* name);

// $HOME when set and not empty, else the account's home folder from the user database; none
// without either.
std::optional<std::filesystem::path> home_dir();

// The XDG rule: $`variable` when it holds an absolute path, else `fallback` below the home; none
// without a home.
std::optional<std::filesystem::path> xdg_dir(const char* variable, std::string_view fallback);

}  // namespace nyro::proto
