#include "proto/local_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "proto/socket.h"

namespace nyro::proto {

std::optional<SocketAddress> local_address() {
  const Socket probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in far{};
  far.sin_family = AF_INET;
  far.sin_port = htons(9);
  far.sin_addr.s_addr = htonl(0xC0A8FFFFu);  // 192.168.255.255: only picks a route
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // On a 192.168.0.0/16 network that address is the broadcast address, which Linux refuses
  // to connect to unless the socket may broadcast.
  int on = 1;
  (void)::setsockopt(probe.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  if (::bind(probe.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
      ::connect(probe.fd(), reinterpret_cast<sockaddr*>(&far), sizeof far) != 0 ||
      ::getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_family != AF_INET) {
    return std::nullopt;
  }
  return SocketAddress::ipv4(ntohl(local.sin_addr.s_addr), 0);
}

}  // namespace nyro::proto
