// Socket addresses of players as the host receives them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace nyro::host {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
  // IPv4: address and port; IPv6: address, port, flow information and scope.
  bool operator==(const Address& other) const;
  // The IP address in its usual text form, without the port.
  std::string ip() const;
  // The address with its port ("1.2.3.4:5", "[::1]:5").
  std::string with_port() const;
  // Forwarded players reach the host from 127.0.0.2.
  bool through_link() const;

  static Address ipv4(std::uint32_t host_order_ip, std::uint16_t port);
};

}  // namespace nyro::host
