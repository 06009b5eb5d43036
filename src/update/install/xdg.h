// The user's folders as the XDG base-directory and user-dirs conventions name them.
#pragma once

#include <filesystem>
#include <optional>

namespace nyro::install {

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; "." without a home.
std::filesystem::path data_home();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; "." without a home.
std::filesystem::path config_home();

// XDG_DESKTOP_DIR of the user-dirs.dirs file in the configuration home (a value "$HOME/..."
// or an absolute path), else ~/Desktop; none when that folder does not exist.
std::optional<std::filesystem::path> desktop_dir();

}  // namespace nyro::install
