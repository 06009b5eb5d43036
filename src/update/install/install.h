// Installing the program for the current user: a fixed folder, one previous copy kept, and
// launchers in the applications menu and on the desktop.
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"

namespace nyro::install {

// "NYRO" in the XDG data folder (not created).
std::filesystem::path install_dir();

// The folders that get a launcher, in the order they are written.
enum class KnownFolder { Applications, Desktop };

// The applications folder of the XDG data folder (created when missing), or the desktop
// folder of the user's XDG user dirs when it exists; none otherwise.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

// Writes the launcher `link` that starts `target` in its own folder.
Status shortcut(const std::filesystem::path& target, const std::filesystem::path& link);

// Copies the running executable to "nyro" in the install folder, keeping an earlier "nyro"
// as "nyro.old", and writes the launchers "NYRO.desktop". The installed executable's path.
Result<std::filesystem::path> install();

// Whether the running executable lies inside the install folder.
bool installed();

// Whether `file` lies inside `dir`, compared by whole path components after resolving links;
// false when either cannot be resolved.
bool inside(const std::filesystem::path& file, const std::filesystem::path& dir);

}  // namespace nyro::install
