/*
 * Turns a typed target into an IPv4 socket address. The default session port is appended when no
 * colon is present, host and port are split at the last colon, and brackets around an IPv6 host
 * are stripped. The host is then resolved through getaddrinfo and the first IPv4 result is taken,
 * with a separate error when only IPv6 results come back.
 */
#include "client/connect/target.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

#include "proto/packet_kind.h"

namespace nyro::client {

std::string shown_target(std::string_view target) {
  // Without a '#', find gives npos and substr keeps the whole target.
  return std::string(target.substr(0, target.find('#')));
}

Result<proto::SocketAddress> resolve_target(std::string_view target) {
  std::string quoted = "\"" + shown_target(target) + "\"";
  std::string text(target);
  // Any colon, including those in a bare IPv6 text, is taken to mean a port is already given;
  // "pc.local" becomes "pc.local:" plus the session port.
  if (text.find(':') == std::string::npos) text += ":" + std::to_string(proto::kSessionPort);
  // Host and port: the port follows the last colon; an IPv6 host stands in brackets.
  auto colon = text.rfind(':');
  std::string host = text.substr(0, colon);
  std::string port = text.substr(colon + 1);
  // For example, "[fe80::1]:5000" gives the host "[fe80::1]", which is bracketed and becomes
  // "fe80::1" with port "5000".
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  // An unbracketed host that still holds a colon is rejected; "a:b:c" splits into host "a:b" and
  // fails here.
  if (host.empty() || port.empty() || host.find('#') != std::string::npos ||
      (!bracketed && host.find(':') != std::string::npos)) {
    return fail("cannot understand address " + quoted);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // AI_NUMERICSERV makes getaddrinfo accept only a digit port, so a service name fails resolution.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    return fail("cannot understand address " + quoted);
  }
  // Frees the result list on every return below.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  bool ipv6 = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // The first IPv4 entry in resolver order wins; IPv6 entries are only noted.
    if (a->ai_family == AF_INET) return proto::SocketAddress(a->ai_addr, a->ai_addrlen);
    if (a->ai_family == AF_INET6) ipv6 = true;
  }
  if (ipv6) {
    return fail("address " + quoted +
                " has only IPv6 addresses; NYRO connects over IPv4: give the PC's IPv4 address");
  }
  return fail("cannot understand address " + quoted);
}

}  // namespace nyro::client
