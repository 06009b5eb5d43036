// Forwarding between one WebSocket and one UDP socket: each binary message is one datagram and
// each datagram one binary message. The host's bridge and the player's tunnel route both run it.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

#include "link/websocket.h"
#include "proto/socket.h"
#include "proto/socket_address.h"

namespace nyro::link {

struct PumpOptions {
  // The pump ends after this long without any message from the WebSocket's other end.
  std::chrono::milliseconds idle{20000};
  // Datagrams waiting for a WebSocket that cannot take more; beyond this they are dropped, as
  // the network would drop them.
  std::size_t max_queued = 1024;
  // Ends the pump when requested.
  std::stop_token stop;
};

// Runs until the other end closes, the connection breaks or the idle time passes; then closes
// both. With `fixed`, the UDP socket exchanges datagrams with that peer only; without, the
// first sender it hears from becomes its peer and datagrams from any other sender are dropped.
// `ws` must run on `io`, which the pump drives from the calling thread.
void pump(PlainWebSocket& ws, asio::io_context& io, proto::Socket udp,
          std::optional<proto::SocketAddress> fixed, const PumpOptions& options = {});
void pump(TlsWebSocket& ws, asio::io_context& io, proto::Socket udp,
          std::optional<proto::SocketAddress> fixed, const PumpOptions& options = {});

}  // namespace nyro::link
