// The program's built-in version text.
#pragma once

#include <string_view>

namespace nyro {

// "0.7.0". Defined alone in version.cpp, so a test program can link a different version.
extern const std::string_view kVersion;

}  // namespace nyro
