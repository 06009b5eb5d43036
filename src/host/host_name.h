// The host's display name as players read it from a discovery answer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nyro::host {

// Players read discovery answers into 512 bytes, 13 of which come before the name; an answer
// with a longer name does not reach them at all, and the host cannot be found.
inline constexpr std::size_t kMaxNameBytes = 499;

// The name cut at a character boundary to at most kMaxNameBytes bytes.
std::string fit_name(std::string_view name);

}  // namespace nyro::host
