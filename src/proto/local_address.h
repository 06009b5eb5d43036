// The address this PC uses on its local network.
#pragma once

#include <optional>

#include "proto/socket_address.h"

namespace nyro::proto {

// The local end of a route towards 192.168.255.255 (port 0); nothing without such a route.
// Nothing is sent.
std::optional<SocketAddress> local_address();

}  // namespace nyro::proto
