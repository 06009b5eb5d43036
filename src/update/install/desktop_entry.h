// Desktop entries (the freedesktop.org .desktop format) for the shortcuts and the URL scheme.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace nyro::install {

// A text as a string value: backslashes doubled, a leading space as "\s". Control
// characters and broken UTF-8 are refused, so a value cannot add lines to an entry.
Result<std::string> entry_value(std::string_view text);

// One argument of an Exec key, written as a string value with '%' doubled; an argument with a
// reserved character (space, quote, '$', ...) goes in double quotes, with '"', '`', '$' and '\'
// escaped by a backslash. Refused like entry_value.
Result<std::string> exec_argument(std::string_view text);

// The launcher of an installed executable: name "NYRO", run in the executable's folder.
Result<std::string> shortcut_entry(const std::filesystem::path& target);

// The handler of "nyro://" links: `{exe} open {link}`, hidden from the menus.
Result<std::string> scheme_entry(const std::filesystem::path& exe);

}  // namespace nyro::install
