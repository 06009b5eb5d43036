// A target typed as an address: "host", "host:port" or "[IPv6]:port", resolved for the session
// socket, which speaks IPv4 only.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "proto/socket_address.h"

namespace nyro::client {

// The target as it may be shown in a message: everything from the first "#" on is left out,
// since invite keys and account secrets travel there.
std::string shown_target(std::string_view target);

// Resolves an address target to its first IPv4 address; port 47810 when none is given.
// Names with IPv6 addresses only, and IPv6 addresses, fail with a message saying so.
Result<proto::SocketAddress> resolve_target(std::string_view target);

}  // namespace nyro::client
