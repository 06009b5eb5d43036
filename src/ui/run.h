// The control centre's entry points.
#pragma once

#include <string>

#include "core/result.h"

namespace nyro::ui {

// The control centre; serve keeps it running in the background.
Status run(bool serve);
// Opens an invite link handed over on the command line.
Status open_invite(const std::string& link);

}  // namespace nyro::ui
