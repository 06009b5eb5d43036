// Builds a test program as version 0.7.1: replaces src/core/version.cpp at link time.
#include "core/version.h"

namespace nyro {

extern const std::string_view kVersion = "0.7.1";

}  // namespace nyro
