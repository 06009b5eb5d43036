// Release publishing's entry point.
#pragma once

#include <string>

#include "core/result.h"

namespace nyro::update {

Status publish(const std::string& first, const std::string& second, const std::string& third);

}  // namespace nyro::update
