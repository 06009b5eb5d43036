// An IPv4 or IPv6 socket address with its port.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nyro::proto {

class SocketAddress {
 public:
  SocketAddress() = default;
  // From a system address of `length` bytes; an unknown family gives an empty address.
  SocketAddress(const sockaddr* address, socklen_t length);

  static SocketAddress ipv4(std::uint32_t host_order_ip, std::uint16_t port);
  // A numeric IPv4 or IPv6 address text ("192.168.1.5", "::1"); nothing for anything else.
  static std::optional<SocketAddress> parse_ip(std::string_view ip, std::uint16_t port);

  bool empty() const { return storage_.ss_family == AF_UNSPEC; }
  bool is_ipv4() const { return storage_.ss_family == AF_INET; }
  bool is_ipv6() const { return storage_.ss_family == AF_INET6; }
  std::uint16_t port() const;
  // The IP address in its usual text form ("192.168.1.5", "fe80::1").
  std::string ip_text() const;
  // "192.168.1.5:47810" or "[fe80::1]:47810".
  std::string to_string() const;

  const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t length() const { return length_; }

  // Same family; IPv4: address and port; IPv6: address, port, flow information and scope.
  friend bool operator==(const SocketAddress& a, const SocketAddress& b);

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

}  // namespace nyro::proto
