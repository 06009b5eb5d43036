// The user's choice of default applications: the mimeapps.list file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace nyro::protocol {

// The mimeapps.list text with `desktop_id` as the only default for `mime_type` in the group
// [Default Applications] (added at the end when missing); every other line is kept as it is.
std::string with_default(std::string_view text, std::string_view mime_type,
                         std::string_view desktop_id);

// Writes that choice into mimeapps.list of the XDG configuration folder; a file that already
// says so is left untouched.
Status set_default(std::string_view mime_type, std::string_view desktop_id);

}  // namespace nyro::protocol
