// A UDP socket for link tests that plays a host, a player or a relay.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "proto/socket.h"
#include "proto/socket_address.h"

namespace nyro::test {

using Bytes = std::vector<std::uint8_t>;

// The characters are copied as bytes, with no terminating zero.
inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct Received {
  Bytes data;
  proto::SocketAddress from;
};

class UdpPeer {
 public:
  // Port 0 lets the system choose a port; address_ is read back from the bound socket, so port()
  // returns the real one. ip must parse, since parse_ip's result is dereferenced unchecked. A
  // failure to bind throws.
  explicit UdpPeer(const std::string& ip = "127.0.0.1", std::uint16_t port = 0) {
    auto made = proto::make_socket_at(*proto::SocketAddress::parse_ip(ip, port));
    if (!made) throw std::runtime_error("test socket: " + made.error());
    socket_ = std::move(*made);
    address_ = *socket_.local_address();
  }
  const proto::SocketAddress& address() const { return address_; }
  std::uint16_t port() const { return address_.port(); }
  proto::Socket& socket() { return socket_; }

  // The result of send_to is dropped; a lost send only shows up as a missing receive.
  void send(const Bytes& data, const proto::SocketAddress& to) { (void)socket_.send_to(data, to); }
  // The next datagram, waiting at most `wait`.
  std::optional<Received> receive(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    (void)socket_.set_read_timeout(wait);
    // 65536 bytes hold any UDP datagram; the buffer is cut to the received size. A timeout or
    // error gives nullopt.
    Bytes buffer(65536);
    auto got = socket_.receive(buffer);
    if (!got) return std::nullopt;
    buffer.resize(got->size);
    return Received{std::move(buffer), got->from};
  }

 private:
  proto::Socket socket_;
  proto::SocketAddress address_;
};

inline proto::SocketAddress loopback(std::uint16_t port) {
  return proto::SocketAddress::ipv4(0x7F000001, port);
}

}  // namespace nyro::test
