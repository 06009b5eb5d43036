#include "client/connect/discovery.h"

#include <algorithm>
#include <chrono>

#include "core/number.h"
#include "proto/handshake.h"
#include "proto/packet_kind.h"

namespace nyro::client {

namespace {

// Answers are read into a buffer of this size; a longer datagram does not fit and is skipped.
constexpr std::size_t kAnswerBuffer = 512;
// The pass loop checks its deadline only between receives, so with the 150 ms read time-out one
// pass can last about 550 ms. Four passes take about 2.2 s at most.
constexpr auto kPassLength = std::chrono::milliseconds(400);
constexpr int kPasses = 4;

}  // namespace

bool FoundHosts::offer(std::span<const std::uint8_t> datagram, const proto::SocketAddress& from) {
  // Rejects an oversized datagram before parsing it.
  if (datagram.size() > kAnswerBuffer) return false;
  auto answer = proto::DiscoveryAnswer::parse(datagram);
  if (!answer) return false;
  // A host heard on two addresses with one id, or two ids from one address, is kept once, under
  // the first answer.
  bool known = std::any_of(hosts_.begin(), hosts_.end(), [&](const FoundHost& host) {
    return host.address == from || host.host_id == answer->host_id;
  });
  if (known) return false;
  hosts_.push_back(FoundHost{std::move(answer->name), from, answer->host_id});
  return true;
}

std::vector<FoundHost> discover(const proto::Socket& socket) {
  auto probe = proto::DiscoveryProbe::encode();
  auto everyone = proto::SocketAddress::ipv4(0xFFFFFFFFu, proto::kSessionPort);
  // The loopback probe reaches a host running on this same PC.
  auto this_pc = proto::SocketAddress::ipv4(0x7F000001u, proto::kSessionPort);
  (void)socket.set_read_timeout(std::chrono::milliseconds(150));
  FoundHosts found;
  // A datagram that does not fit fails to read (the socket reports the truncation).
  std::vector<std::uint8_t> buffer(kAnswerBuffer);
  for (int pass = 0; pass < kPasses; ++pass) {
    (void)socket.send_to(probe, everyone);
    (void)socket.send_to(probe, this_pc);
    auto until = std::chrono::steady_clock::now() + kPassLength;
    while (std::chrono::steady_clock::now() < until) {
      auto got = socket.receive(buffer);
      // Time-outs and read errors simply loop until the pass deadline.
      if (!got) continue;
      found.offer(std::span(buffer).first(got->size), got->from);
    }
    // Later passes send the probe again, which covers answers or probes that were lost.
    if (!found.list().empty()) break;
  }
  return found.list();
}

Result<FoundHost> choose_host(const std::vector<FoundHost>& hosts,
                              const std::function<std::string(const std::string&)>& ask,
                              Lines& lines) {
  if (hosts.empty()) {
    return fail(
        "no NYRO host found. Start NYRO on the gaming PC (same network), or pass its IP: nyro "
        "play 192.168.x.x");
  }
  std::size_t chosen = 0;
  if (hosts.size() > 1) {
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      lines.print("  " + std::to_string(i + 1) + ") " + hosts[i].name + "  (" +
                  hosts[i].address.ip_text() + ")");
    }
    // Input that is not a number becomes 1, and numbers are clamped to the count. With 3 hosts,
    // "7" picks index 2, while "0" and "abc" both pick index 0.
    std::uint64_t answer = parse_unsigned<std::uint64_t>(ask("Which PC? ")).value_or(1);
    answer = std::min<std::uint64_t>(answer, hosts.size());
    chosen = answer == 0 ? 0 : static_cast<std::size_t>(answer - 1);
  }
  const FoundHost& host = hosts[chosen];
  lines.print("Found \"" + host.name + "\" at " + host.address.ip_text());
  return host;
}

}  // namespace nyro::client
