// Where this player runs: the address it uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "proto/socket_address.h"

namespace nyro::client {

// The address this PC uses on its network (the local end of a route towards 192.168.255.255):
// at most one entry, none without a network. Nothing is sent.
std::vector<proto::SocketAddress> local_ips();

}  // namespace nyro::client
