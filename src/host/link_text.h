// The text shown for a reachability offer: its invite code, tunnel link or relay link.
#pragma once

#include <string>

#include "link/hosted.h"

namespace nyro::host {

std::string link_text(const link::Hosted& offer);

}  // namespace nyro::host
