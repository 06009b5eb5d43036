// The player's command line.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "parse_play/options.h"

namespace nyro {

// Parses the words after `play`/`client` into the options record.
Result<client::Options> parse_play(const std::vector<std::string>& words);

}  // namespace nyro
