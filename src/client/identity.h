// Who this player is and where it runs: its persistent token and the address it uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "proto/socket_address.h"

namespace nyro::client {

// This installation's player token, kept in "client_token.txt" of the configuration folder;
// made (odd, so never 0) when the file is missing or does not hold a number. Never fails.
std::uint64_t client_token();

// The address this PC uses on its network (the local end of a route towards 192.168.255.255):
// at most one entry, none without a network. Nothing is sent.
std::vector<proto::SocketAddress> local_ips();

}  // namespace nyro::client
