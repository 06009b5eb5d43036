/*
 * Keeps one IPv4 or IPv6 system address in sockaddr_storage together with its exact length. Every
 * factory builds its result through the sockaddr constructor, which takes only these two families
 * at full size. Any other input leaves the zeroed storage, so the address is empty: family
 * AF_UNSPEC, length 0, port 0 and an empty IP text. Readers and comparison branch on the stored
 * family.
 */
#include "proto/socket_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace nyro::proto {

SocketAddress::SocketAddress(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    // The length becomes the exact struct size, not the given one: a 128-byte sockaddr_storage
    // holding IPv4 copies only 16 bytes.
    length_ = sizeof(sockaddr_in);
  } else if (address->sa_family == AF_INET6 &&
             length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    length_ = sizeof(sockaddr_in6);
  } else {
    return;
  }
  std::memcpy(&storage_, address, length_);
}

SocketAddress SocketAddress::ipv4(std::uint32_t host_order_ip, std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(host_order_ip);
  return SocketAddress(reinterpret_cast<const sockaddr*>(&in), sizeof in);
}

std::optional<SocketAddress> SocketAddress::parse_ip(std::string_view ip, std::uint16_t port) {
  // inet_pton needs a null-terminated string, which a string_view does not guarantee.
  std::string text(ip);
  sockaddr_in in{};
  // IPv4 is tried first; inet_pton returns 1 only for a full numeric address, so host names or
  // text with a port are rejected.
  if (inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    return SocketAddress(reinterpret_cast<const sockaddr*>(&in), sizeof in);
  }
  sockaddr_in6 in6{};
  if (inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    return SocketAddress(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
  }
  return std::nullopt;
}

std::uint16_t SocketAddress::port() const {
  if (is_ipv4()) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
  if (is_ipv6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
  return 0;
}

std::string SocketAddress::ip_text() const {
  // Large enough for either family, and zeroed so an empty address yields "".
  char text[INET6_ADDRSTRLEN] = {};
  if (is_ipv4()) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, text,
              sizeof text);
  } else if (is_ipv6()) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

std::string SocketAddress::to_string() const {
  // Brackets keep the colons of the IPv6 address apart from the port's.
  if (is_ipv6()) return "[" + ip_text() + "]:" + std::to_string(port());
  return ip_text() + ":" + std::to_string(port());
}

// Fields are compared one by one, so padding such as sin_zero never affects equality.
bool operator==(const SocketAddress& a, const SocketAddress& b) {
  if (a.storage_.ss_family != b.storage_.ss_family) return false;
  if (a.is_ipv4()) {
    auto* x = reinterpret_cast<const sockaddr_in*>(&a.storage_);
    auto* y = reinterpret_cast<const sockaddr_in*>(&b.storage_);
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  if (a.is_ipv6()) {
    auto* x = reinterpret_cast<const sockaddr_in6*>(&a.storage_);
    auto* y = reinterpret_cast<const sockaddr_in6*>(&b.storage_);
    return x->sin6_port == y->sin6_port && x->sin6_flowinfo == y->sin6_flowinfo &&
           x->sin6_scope_id == y->sin6_scope_id &&
           std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
  }
  return true;  // two empty addresses
}

}  // namespace nyro::proto
