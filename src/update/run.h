// The entry point of the `publish` command word.
#pragma once

#include <string>

#include "core/result.h"

namespace nyro::update {

// Uploads the release executable `first` of version `second`, with the authenticator code
// `third` (asked for on the console when empty).
Status publish(const std::string& first, const std::string& second, const std::string& third);

}  // namespace nyro::update
