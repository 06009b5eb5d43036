// Finding hosts on the local network, and the user's choice among several.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "client/receive/receive_ports.h"
#include "core/result.h"
#include "proto/socket.h"
#include "proto/socket_address.h"

namespace nyro::client {

struct FoundHost {
  std::string name;
  proto::SocketAddress address;  // where the answer came from
  std::uint64_t host_id = 0;
};

// The hosts heard so far, in order of arrival; each source address and each host id once.
class FoundHosts {
 public:
  // Takes one datagram; false when it is not a discovery answer or repeats a known host.
  bool offer(std::span<const std::uint8_t> datagram, const proto::SocketAddress& from);
  const std::vector<FoundHost>& list() const { return hosts_; }

 private:
  std::vector<FoundHost> hosts_;
};

// Broadcasts the probe (and sends it to this PC) and collects answers for 400 ms, in up to four
// passes, stopping after the first pass that heard anyone. Leaves the socket's read time-out at
// 150 ms. Never fails: an empty list means nobody answered.
std::vector<FoundHost> discover(const proto::Socket& socket);

// Picks the host to play on: the only one, or the one the user names by number when several
// answered. `ask` puts a question and returns the answer.
Result<FoundHost> choose_host(const std::vector<FoundHost>& hosts,
                              const std::function<std::string(const std::string&)>& ask,
                              Lines& lines);

}  // namespace nyro::client
