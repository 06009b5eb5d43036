// Comparing version texts with the built-in version.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace nyro::update {

// A version text as numbers: split at every "."; a field that is not an unsigned decimal
// 64-bit number (one leading "+" allowed) counts as 0.
std::vector<std::uint64_t> version_numbers(std::string_view version);

// True when `version` is strictly greater than the built-in version: fields compare as
// numbers from the first, and a longer list wins over its own prefix.
bool newer(std::string_view version);

}  // namespace nyro::update
