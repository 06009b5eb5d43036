// The player role's entry point.
#pragma once

#include "core/result.h"
#include "parse_play/options.h"

namespace nyro::client {

Status run(Options options);

}  // namespace nyro::client
