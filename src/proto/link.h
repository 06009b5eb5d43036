// One encrypted datagram peer of a session, and the rules for opening what it receives.
//
// Sealed datagram, little-endian: kind (1 byte), counter (u64), ciphertext of the payload, then
// the 16-byte Poly1305 tag; n + 25 bytes for an n-byte payload. Nonce: the sender's direction
// (0 player, 1 host), the kind, two zero bytes, the counter (u64). Associated data: the kind.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/crypto.h"
#include "core/result.h"
#include "proto/packet_kind.h"
#include "proto/socket.h"
#include "proto/socket_address.h"

namespace nyro::proto {

// The side a link belongs to; also the direction byte of every datagram it sends.
enum class Role : std::uint8_t { Player = 0, Host = 1 };

inline constexpr std::size_t kSealOverhead = 25;  // kind, counter, tag

// A datagram that opened: its kind, counter and the decrypted payload (a view into the
// datagram's own bytes, decrypted in place).
struct Opened {
  std::uint8_t kind = 0;
  std::uint64_t counter = 0;
  std::span<std::uint8_t> payload;
};

// Writes the sealed datagram of `payload` to `out` (at least payload.size() + 25 bytes) and
// returns its length.
std::size_t seal_datagram(const crypto::Key& key, Role sender, std::uint8_t kind,
                          std::uint64_t counter, std::span<const std::uint8_t> payload,
                          std::span<std::uint8_t> out);
crypto::Bytes seal_datagram(const crypto::Key& key, Role sender, std::uint8_t kind,
                            std::uint64_t counter, std::span<const std::uint8_t> payload);

// Opens, in place, a datagram sealed by `sender`; nothing when it is shorter than 25 bytes or
// does not authenticate.
std::optional<Opened> open_datagram(const crypto::Key& key, Role sender,
                                    std::span<std::uint8_t> datagram);

// Shared (std::shared_ptr) by every thread that sends to the peer. Its only mutable state is
// the atomic counter; the key, peer and role are fixed at creation. The link owns its own
// descriptor of the role's socket, a duplicate made by `make`.
class Link {
 public:
  Link(Socket socket, SocketAddress peer, const crypto::Key& key, Role role);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // A link on a duplicate of `socket`; fails when the descriptor cannot be duplicated.
  static Result<std::shared_ptr<Link>> make(const Socket& socket, const SocketAddress& peer,
                                            const crypto::Key& key, Role role);

  // Seals one datagram with the next counter and sends it to the peer. Failures are dropped:
  // the protocol tolerates loss at every layer.
  void send(std::uint8_t kind, std::span<const std::uint8_t> payload);
  void send(PacketKind kind, std::span<const std::uint8_t> payload) {
    send(kind_byte(kind), payload);
  }

  // Seals several datagrams of one kind with consecutive counters and sends them in as few
  // system calls as the socket allows. Failures are dropped, as for send.
  void send_many(std::uint8_t kind, std::span<const std::span<const std::uint8_t>> payloads);

  // Opens, in place, a datagram sealed by the other side of this link.
  std::optional<Opened> open(std::span<std::uint8_t> datagram) const;

  const SocketAddress& peer() const { return peer_; }
  Role role() const { return role_; }

 private:
  Socket socket_;
  SocketAddress peer_;
  crypto::Key key_;
  Role role_;
  std::atomic<std::uint64_t> counter_{1};
};

// The host's rule for a datagram from the address of the guest that `link` serves: it must
// open, and its counter must be above `last_counter` (no window: a late datagram is lost). On
// success `last_counter` becomes its counter.
std::optional<Opened> open_from_guest(const Link& link, std::uint64_t& last_counter,
                                      std::span<std::uint8_t> datagram);

// The player's rule: the datagram must come from the link's peer exactly and open. No counter
// state: repeats and reordering are accepted.
std::optional<Opened> open_from_host(const Link& link, const SocketAddress& from,
                                     std::span<std::uint8_t> datagram);

}  // namespace nyro::proto
