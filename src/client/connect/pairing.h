// The player's side of PIN and link pairing: one SPAKE2 exchange with the host.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "core/crypto.h"
#include "core/result.h"
#include "proto/socket.h"
#include "proto/socket_address.h"

namespace nyro::client {

// Sends a PairRequest (side A, with `password`) to the host and finishes the exchange with the
// first PairAnswer that comes from the host's address. A wrong password is not noticed here:
// both sides get different keys, and the host's next answer to a Hello tells.
Result<crypto::Key> pair(const proto::Socket& socket, const proto::SocketAddress& host,
                         std::uint64_t token, std::span<const std::uint8_t> password,
                         std::chrono::milliseconds wait = std::chrono::seconds(3));

}  // namespace nyro::client
