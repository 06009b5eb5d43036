#include "client/identity.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "proto/config.h"

namespace nyro::client {

std::uint64_t client_token() { return proto::persistent_id("client_token.txt"); }

std::vector<proto::SocketAddress> local_ips() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  std::vector<proto::SocketAddress> ips;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(9);
  target.sin_addr.s_addr = htonl(0xC0A8FFFFu);  // 192.168.255.255
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      if (local.ss_family == AF_INET) {
        ips.push_back(proto::SocketAddress::ipv4(
            ntohl(reinterpret_cast<sockaddr_in*>(&local)->sin_addr.s_addr), 0));
      }
    }
  }
  ::close(fd);
  return ips;
}

}  // namespace nyro::client
