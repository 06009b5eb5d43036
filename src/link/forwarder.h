// The player's routes to a host it cannot reach directly: a relay room or a WebSocket through
// the host's quick tunnel. Either ends in a local UDP socket on 127.0.0.1, whose address the
// player session uses as the host's address; a forwarder thread carries each datagram.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "link/invite.h"
#include "link/pump.h"
#include "link/relay_room.h"
#include "proto/line_sink.h"
#include "proto/socket_address.h"

namespace nyro::link {

// A route's local end, the address the player session sends to, and the forwarder thread that
// carries it. Dropping the route stops the forwarder and joins it.
class Route {
 public:
  Route(proto::SocketAddress address, std::jthread forwarder)
      : address_(address), forwarder_(std::move(forwarder)) {}
  const proto::SocketAddress& address() const { return address_; }

 private:
  proto::SocketAddress address_;
  std::jthread forwarder_;
};

struct RelayDialOptions {
  int tries = 3;                               // per attempt
  std::chrono::milliseconds give_up{14000};    // no attempt starts after this
  std::chrono::milliseconds pause{500};        // between attempts
  std::chrono::milliseconds join_every{5000};  // keep-alive while forwarding
  std::chrono::milliseconds idle{20000};       // silence of the relay that ends the route
};

struct TunnelDialOptions {
  std::chrono::milliseconds give_up{45000};
  std::chrono::milliseconds pause{800};
  // One connection attempt (connect, TLS and WebSocket handshakes) takes at most this long.
  std::chrono::milliseconds attempt{15000};
  int max_redirects = 3;
  PumpOptions pump;
  // Prints each failed attempt before the next.
  bool debug = false;
};

// The lines of a route ("@link closed" when its forwarder ends, the attempts' lines) go to
// `lines`, which outlives the route.

// Joins `room` on the relay `server` and starts the relay forwarder.
Result<Route> dial_relay(const std::string& server, const RoomId& room, proto::LineSink& lines,
                         const RelayDialOptions& options = {});

// Opens wss://{host}/nyro (TLS checked against the system's trust store and the host name) and
// starts the WebSocket forwarder.
Result<Route> dial(const std::string& host, proto::LineSink& lines,
                   const TunnelDialOptions& options = {});

// The route of an invite: the relay first, then the tunnel, with the player's lines.
Result<Route> open_route(const Invite& invite, proto::LineSink& lines,
                         const RelayDialOptions& relay = {}, const TunnelDialOptions& tunnel = {});

}  // namespace nyro::link
