#include "ui/peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/fd.h"

namespace nyro::ui {

namespace {

// A socket found by the exact lookup may be one that has closed already; its owner is not
// kept for those states.
bool live_state(std::uint8_t state) {
  constexpr std::uint8_t kTimeWait = 6, kNewSynRecv = 12;
  return state != kTimeWait && state != kNewSynRecv;
}

// The connection's two ends; false when it is not a connected IPv4 socket.
bool ends(int connection, sockaddr_in& peer, sockaddr_in& local) {
  socklen_t peer_len = sizeof peer, local_len = sizeof local;
  return getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0 &&
         getsockname(connection, reinterpret_cast<sockaddr*>(&local), &local_len) == 0 &&
         peer.sin_family == AF_INET && local.sin_family == AF_INET;
}

// "AABBCCDD:PPPP" of the kernel's TCP table: the address as its four bytes in memory order
// printed as one number, the port in host order.
bool table_address(const std::string& text, std::uint32_t& address, std::uint16_t& port) {
  if (text.size() != 13 || text[8] != ':') return false;
  unsigned long a = 0, p = 0;
  if (std::sscanf(text.c_str(), "%8lx:%4lx", &a, &p) != 2) return false;
  address = static_cast<std::uint32_t>(a);
  port = static_cast<std::uint16_t>(p);
  return true;
}

// `answered` tells a lookup that worked but found no such socket (the peer has gone) from one
// that could not be made.
std::optional<uid_t> diag_lookup(const sockaddr_in& peer, const sockaddr_in& local,
                                 bool& answered) {
  answered = false;
  Fd diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.get() < 0) return std::nullopt;
  timeval timeout{1, 0};
  (void)setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  // The peer's socket has the peer's address as its source and ours as its destination.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = peer.sin_port;
  message.request.id.idiag_dport = local.sin_port;
  message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }

  char buffer[8192];
  const ssize_t got = recv(diag.get(), buffer, sizeof buffer, 0);
  if (got <= 0) return std::nullopt;
  // The messages are copied out of the buffer rather than read in place, which may be
  // misaligned for them.
  constexpr std::size_t kHeaderSize = (sizeof(nlmsghdr) + 3) & ~std::size_t{3};
  const std::size_t total = static_cast<std::size_t>(got);
  std::size_t offset = 0;
  while (offset + sizeof(nlmsghdr) <= total) {
    nlmsghdr header;
    std::memcpy(&header, buffer + offset, sizeof header);
    if (header.nlmsg_len < sizeof header || offset + header.nlmsg_len > total) break;
    if (header.nlmsg_type == NLMSG_ERROR && header.nlmsg_len >= kHeaderSize + sizeof(nlmsgerr)) {
      nlmsgerr error;
      std::memcpy(&error, buffer + offset + kHeaderSize, sizeof error);
      answered = error.error == -ENOENT;  // no such socket
    }
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY) break;  // an error or the end
    answered = true;
    if (header.nlmsg_len >= kHeaderSize + sizeof(inet_diag_msg)) {
      inet_diag_msg found;
      std::memcpy(&found, buffer + offset + kHeaderSize, sizeof found);
      if (found.idiag_family == AF_INET && found.id.idiag_sport == peer.sin_port &&
          found.id.idiag_dport == local.sin_port && found.id.idiag_src[0] == peer.sin_addr.s_addr &&
          found.id.idiag_dst[0] == local.sin_addr.s_addr && live_state(found.idiag_state)) {
        // A socket its program has already closed belongs to nobody any more: the kernel then
        // reports root as its owner, with no inode. Its owner stays unknown.
        if (found.idiag_inode == 0) return std::nullopt;
        return static_cast<uid_t>(found.idiag_uid);
      }
    }
    offset += (header.nlmsg_len + 3) & ~std::uint32_t{3};
  }
  return std::nullopt;
}

std::optional<uid_t> table_lookup(const sockaddr_in& peer, const sockaddr_in& local,
                                  bool& answered) {
  answered = false;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  if (!std::getline(table, line)) return std::nullopt;  // the heading
  answered = true;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, source, destination, state, queues, timer, retransmits;
    unsigned long uid = 0, timeout = 0, inode = 0;
    if (!(fields >> slot >> source >> destination >> state >> queues >> timer >> retransmits >>
          uid >> timeout >> inode)) {
      continue;
    }
    std::uint32_t source_address = 0, destination_address = 0;
    std::uint16_t source_port = 0, destination_port = 0;
    // Closed sockets (TIME_WAIT) and half-open ones (SYN_RECV) do not carry their owner.
    if (state == "06" || state == "03") continue;
    if (table_address(source, source_address, source_port) &&
        table_address(destination, destination_address, destination_port) &&
        source_address == peer.sin_addr.s_addr && source_port == ntohs(peer.sin_port) &&
        destination_address == local.sin_addr.s_addr && destination_port == ntohs(local.sin_port)) {
      // Closed by its program already: shown as root's, with no inode; the owner is unknown.
      if (inode == 0) return std::nullopt;
      return static_cast<uid_t>(uid);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> peer_uid_from_table(int connection) {
  sockaddr_in peer{}, local{};
  if (!ends(connection, peer, local)) return std::nullopt;
  bool answered = false;
  return table_lookup(peer, local, answered);
}

std::optional<uid_t> peer_uid_from_diag(int connection) {
  sockaddr_in peer{}, local{};
  if (!ends(connection, peer, local)) return std::nullopt;
  bool answered = false;
  return diag_lookup(peer, local, answered);
}

std::optional<uid_t> peer_uid(int connection) {
  sockaddr_in peer{}, local{};
  if (!ends(connection, peer, local)) return std::nullopt;
  bool diag_answered = false, table_answered = false;
  if (auto owner = diag_lookup(peer, local, diag_answered)) return owner;
  // The kernel answered that the peer has no owner (gone, or closed): the table says no more,
  // and reading it, as long as there are connections, would slow the refusal of a flood down.
  if (diag_answered) return std::nullopt;
  // Where the kernel's socket queries cannot be used (a sandbox, a missing module).
  if (auto owner = table_lookup(peer, local, table_answered)) return owner;
  // A peer that has gone is no reason to speak up; lookups that cannot be made are.
  static std::atomic<bool> told{false};
  if (!diag_answered && !table_answered && !told.exchange(true)) {
    std::fprintf(stderr, "NYRO: cannot tell who is connecting to the interface\n");
    std::fflush(stderr);
  }
  return std::nullopt;
}

}  // namespace nyro::ui
