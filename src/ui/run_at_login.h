// Starting the control centre when the user logs in: an XDG autostart entry.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace nyro::ui {

// "nyro.desktop" in the "autostart" folder of the XDG configuration home; an error when no home
// folder is known.
Result<std::filesystem::path> autostart_entry();

// Writes the entry that starts `exe` (no command word), or removes it.
Status set_run_at_login(bool on, const std::filesystem::path& exe);

// The same for the running executable; every failure is silent.
void run_at_login(bool on);

}  // namespace nyro::ui
