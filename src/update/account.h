// The account connection that the update code talks through.
#pragma once

#include <memory>

#include "core/result.h"
#include "update/server.h"

namespace nyro::update {

// Starts the process's account client and gives it as an update server; fails with "set
// cloud_server and cloud_key in the settings first" when none is configured.
Result<std::shared_ptr<Server>> connect_account();

}  // namespace nyro::update
