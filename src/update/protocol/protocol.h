// The "nyro" URL scheme: links "nyro://..." open the running executable with the word `open`.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace nyro::protocol {

// The desktop entry that handles the scheme, in the applications folder of the XDG data folder.
inline constexpr const char* kSchemeEntry = "nyro-url.desktop";

// Points the scheme at `exe`: writes the handler's desktop entry and makes it the user's
// default for x-scheme-handler/nyro.
Status register_scheme(const std::filesystem::path& exe);

// The same for the running executable; every failure is silent (earlier values stay).
void register_scheme();

}  // namespace nyro::protocol
