// The background question to the account server: is there a newer signed release?
#pragma once

#include "update/server.h"
#include "update/status.h"

namespace nyro::update {

// Asks "update_info" once. A newer release with a valid signature becomes the available
// version; any other answer changes nothing. True when the server answered at all.
bool check(Server& server, StatusRecord& record = STATUS);

}  // namespace nyro::update
