/*
 * Compares, prints and builds the IPv4 and IPv6 socket addresses held in a sockaddr_storage; every
 * method reads the family first and casts the storage to sockaddr_in or sockaddr_in6 to match.
 */
#include "host/address.h"

#include <arpa/inet.h>

#include <cstring>

namespace nyro::host {

bool Address::operator==(const Address& other) const {
  // Addresses of different families never match, and those of a family other than these two never
  // match either, not even themselves.
  if (storage.ss_family != other.storage.ss_family) return false;
  if (storage.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(storage);
    const auto& b = reinterpret_cast<const sockaddr_in&>(other.storage);
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
  }
  if (storage.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(storage);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(other.storage);
    return a.sin6_port == b.sin6_port && a.sin6_flowinfo == b.sin6_flowinfo &&
           a.sin6_scope_id == b.sin6_scope_id &&
           std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
  }
  return false;
}

std::string Address::ip() const {
  // Zeroed, so a family other than IPv4 or IPv6 yields an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(storage).sin_addr, text, sizeof text);
  } else if (storage.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr, text,
              sizeof text);
  }
  return text;
}

std::string Address::with_port() const {
  // IPv6 gets brackets so the port's colon is not read as part of the address; anything else takes
  // the IPv4 form.
  if (storage.ss_family == AF_INET6)
    return "[" + ip() + "]:" +
           std::to_string(ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port));
  return ip() + ":" + std::to_string(ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port));
}

bool Address::through_link() const {
  return storage.ss_family == AF_INET &&
         ntohl(reinterpret_cast<const sockaddr_in&>(storage).sin_addr.s_addr) == 0x7F000002u;
}

Address Address::ipv4(std::uint32_t host_order_ip, std::uint16_t port) {
  Address a;
  // Only the family, port, address and length are set; the rest of the storage stays zeroed.
  auto& in = reinterpret_cast<sockaddr_in&>(a.storage);
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(host_order_ip);
  a.length = sizeof(sockaddr_in);
  return a;
}

}  // namespace nyro::host
