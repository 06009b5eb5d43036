// The socket functions that the host's room and the player's forwarders share.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "proto/socket.h"
#include "proto/socket_address.h"

namespace nyro::link {

inline constexpr std::uint16_t kRelayPort = 47820;

// The relay server's IPv4 address: `text` as host:port (":47820" added when it holds no colon),
// the first IPv4 address the resolver gives. Fails with "cannot find the server {text}".
Result<proto::SocketAddress> relay_addr(std::string_view text);

// A UDP socket on `ip` and an ephemeral port with 8 MiB buffers asked for, close-on-exec.
Result<proto::Socket> roomy_udp(std::string_view ip);

// Sends `datagram` to `to` up to `tries` times and waits `wait` after each for a one-byte
// answer from exactly `to`; true only for the acceptance. A refusal ends it at once.
bool ask(const proto::Socket& socket, const proto::SocketAddress& to,
         std::span<const std::uint8_t> datagram, int tries,
         std::chrono::milliseconds wait = std::chrono::milliseconds(700));

// Forwarding sockets never wait; failures are ignored (a blocking socket still forwards).
void set_nonblocking(const proto::Socket& socket);
// Waits at most `limit` for any of the sockets to have something to read. Forwarders call it in
// place of a pause after a pass that moved nothing, so a datagram that arrives wakes them at once.
void wait_readable(std::span<const int> fds, std::chrono::milliseconds limit);
// Lets the socket exchange datagrams with `peer` only.
Status connect_to(const proto::Socket& socket, const proto::SocketAddress& peer);
// One datagram on a connected socket.
Status send_connected(const proto::Socket& socket, std::span<const std::uint8_t> data);

}  // namespace nyro::link
