/*
 * Socket helpers for relay traffic: resolving a relay server to an IPv4 address, opening UDP
 * sockets on a given local IPv4 address, a send-and-wait handshake, and thin wrappers over fcntl,
 * poll, connect and send. Results carry errno text or a fixed message on failure.
 */
#include "link/relay_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace nyro::link {

// With no colon the default port is appended, so "myserver" becomes "myserver:47820"; otherwise
// the text after the last colon must parse whole as a 16-bit number, so an empty port or 65536
// fails as not found.
Result<proto::SocketAddress> relay_addr(std::string_view text) {
  const Error not_found = fail("cannot find the server " + std::string(text));
  std::string whole(text);
  if (whole.find(':') == std::string::npos) whole += ":" + std::to_string(kRelayPort);
  const auto colon = whole.rfind(':');
  const std::string host = whole.substr(0, colon);
  const std::string_view port_text = std::string_view(whole).substr(colon + 1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty())
    return not_found;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return not_found;
  std::optional<proto::SocketAddress> first;
  // Only the first AF_INET entry is taken; a name that resolves to IPv6 addresses alone fails as
  // not found.
  for (addrinfo* a = found; a && !first; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    first = proto::SocketAddress::ipv4(ntohl(v4->sin_addr.s_addr), port);
  }
  ::freeaddrinfo(found);
  if (!first) return not_found;
  return *first;
}

Result<proto::Socket> roomy_udp(std::string_view ip) {
  auto local = proto::SocketAddress::parse_ip(ip, 0);
  // Only an IPv4 literal is accepted; port 0 lets the system choose an ephemeral port.
  if (!local || !local->is_ipv4()) return fail("not an IPv4 address: " + std::string(ip));
  return proto::make_socket_at(*local);  // close-on-exec, 8 MiB buffers asked for
}

// Any one-byte datagram from exactly `to` ends the exchange, and the result is true only when that
// byte is 4. Timeouts, other senders and longer datagrams just keep waiting until that try's
// deadline.
bool ask(const proto::Socket& socket, const proto::SocketAddress& to,
         std::span<const std::uint8_t> datagram, int tries, std::chrono::milliseconds wait) {
  using Steady = std::chrono::steady_clock;
  (void)socket.set_read_timeout(wait);
  std::array<std::uint8_t, 64> buffer{};
  for (int i = 0; i < tries; ++i) {
    (void)socket.send_to(datagram, to);
    const auto deadline = Steady::now() + wait;
    while (Steady::now() < deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
      (void)socket.set_read_timeout(std::max(left, std::chrono::milliseconds(1)));
      auto got = socket.receive(buffer);
      if (!got || !(got->from == to)) continue;
      auto answer = std::span<const std::uint8_t>(buffer.data(), got->size);
      if (answer.size() != 1) continue;
      return answer[0] == 4;
    }
  }
  return false;
}

void set_nonblocking(const proto::Socket& socket) {
  const int flags = ::fcntl(socket.fd(), F_GETFL);
  if (flags >= 0) ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK);
}

// Only the first 32 descriptors are polled. The result of poll is ignored: readiness, timeout or
// an interruption all simply return.
void wait_readable(std::span<const int> fds, std::chrono::milliseconds limit) {
  std::array<pollfd, 32> polled{};
  const std::size_t n = std::min(fds.size(), polled.size());
  for (std::size_t i = 0; i < n; ++i) polled[i] = pollfd{fds[i], POLLIN, 0};
  ::poll(polled.data(), n, static_cast<int>(limit.count()));
}

Status connect_to(const proto::Socket& socket, const proto::SocketAddress& peer) {
  if (::connect(socket.fd(), peer.raw(), peer.length()) != 0) return fail(std::strerror(errno));
  return {};
}

Status send_connected(const proto::Socket& socket, std::span<const std::uint8_t> data) {
  // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
  if (::send(socket.fd(), data.data(), data.size(), MSG_NOSIGNAL) < 0)
    return fail(std::strerror(errno));
  return {};
}

}  // namespace nyro::link
