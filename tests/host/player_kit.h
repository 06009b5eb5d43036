// A scripted player for host tests (header only, shared by unit and integration tests): a UDP
// socket on a loopback address that builds hellos, pairs, and speaks sealed messages once admitted.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "proto/handshake.h"
#include "proto/key_schedule.h"
#include "proto/link.h"
#include "proto/packet_kind.h"
#include "proto/socket.h"
#include "proto/socket_address.h"

namespace nyro::test {

// The first byte of a message of kind `k`.
constexpr std::uint8_t kind(proto::PacketKind k) { return proto::kind_byte(k); }

// Calls go in order: hello and send, then status until the host admits, then join. seal,
// send_sealed and receive_sealed rely on the session key, host address and link that join sets, so
// they belong after it.
class TestPlayer {
 public:
  // A socket on `ip` (any free port).
  explicit TestPlayer(const std::string& ip = "127.0.0.1", std::uint64_t token = 1001);

  proto::SocketAddress address() const { return address_; }
  std::uint64_t token() const { return token_; }
  proto::Socket& socket() { return socket_; }

  // A hello proving `key` (none: a zero tag) with a fresh nonce unless `nonce` is given.
  crypto::Bytes hello(const std::optional<crypto::Key>& key, std::uint16_t w = 1280,
                      std::uint16_t h = 720, bool hevc = false, bool full_color = false,
                      const std::string& name = "Test player");
  const proto::Nonce16& nonce() const { return nonce_; }
  void new_nonce();

  void send(const crypto::Bytes& data, const proto::SocketAddress& to);
  // The next datagram from `from`, waiting at most `wait`.
  std::optional<crypto::Bytes> receive(const proto::SocketAddress& from,
                                       std::chrono::milliseconds wait = std::chrono::seconds(30));
  // The next HelloStatus from `from`, skipping other datagrams.
  std::optional<proto::HelloStatus> status(
      const proto::SocketAddress& from, std::chrono::milliseconds wait = std::chrono::seconds(30));

  // After an admitting status: the session link to `host` under `key`.
  void join(const proto::HelloStatus& admitted, const crypto::Key& key,
            const proto::SocketAddress& host);
  // Seals without sending, but the counter still advances, so a datagram built here and never sent
  // leaves a gap in the counters the host sees.
  crypto::Bytes seal(std::uint8_t kind, const crypto::Bytes& payload);
  void send_sealed(std::uint8_t kind, const crypto::Bytes& payload);
  // The next sealed message of `kind` from the host, opened; skips other kinds.
  std::optional<crypto::Bytes> receive_sealed(
      std::uint8_t kind, std::chrono::milliseconds wait = std::chrono::seconds(30));

 private:
  proto::Socket socket_;
  proto::SocketAddress address_;
  std::uint64_t token_;
  // The client nonce goes into each hello and, in join, into the session key. Calling new_nonce
  // between the hello the host admitted and join makes a key from a nonce the host never saw.
  proto::Nonce16 nonce_{};
  std::shared_ptr<proto::Link> link_;
  proto::SocketAddress host_;
  crypto::Key session_{};
  // Per-datagram counter for sealing: it starts at 1 and each seal call raises it, so no two
  // sealed datagrams share a counter.
  std::uint64_t counter_ = 1;
};

inline TestPlayer::TestPlayer(const std::string& ip, std::uint64_t token) : token_(token) {
  // Port 0 lets the system pick a free port, and the real address is read back from the socket
  // afterwards. A bad IP or a failed socket throws rather than leaving an unusable player.
  auto local = proto::SocketAddress::parse_ip(ip, 0);
  if (!local) throw std::runtime_error("bad test address " + ip);
  auto made = proto::make_socket_at(*local);
  if (!made) throw std::runtime_error("test socket: " + made.error());
  socket_ = std::move(*made);
  address_ = *socket_.local_address();
  new_nonce();
}

inline void TestPlayer::new_nonce() { nonce_ = crypto::random_array<16>(); }

inline crypto::Bytes TestPlayer::hello(const std::optional<crypto::Key>& key, std::uint16_t w,
                                       std::uint16_t h, bool hevc, bool full_color,
                                       const std::string& name) {
  proto::Hello hello;
  hello.token = token_;
  hello.hevc = hevc;
  hello.full_color = full_color;
  hello.width = w;
  hello.height = h;
  hello.fps = 60;
  hello.kbps = 20000;
  hello.client_nonce = nonce_;
  if (key) hello.tag = proto::hello_tag(*key, nonce_, token_);
  hello.name = name;
  return hello.encode();
}

inline void TestPlayer::send(const crypto::Bytes& data, const proto::SocketAddress& to) {
  (void)socket_.send_to(data, to);
}

inline std::optional<crypto::Bytes> TestPlayer::receive(const proto::SocketAddress& from,
                                                        std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  // Large enough for any UDP datagram; it is cut to the received size only when returned.
  crypto::Bytes buffer(65536);
  while (std::chrono::steady_clock::now() < end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    (void)socket_.set_read_timeout(std::max(left, std::chrono::milliseconds(1)));
    auto got = socket_.receive(buffer);
    if (!got) continue;
    // Datagrams from any other address are dropped and reading goes on until the deadline. A
    // failed or timed-out read likewise just loops.
    if (!(got->from == from)) continue;
    buffer.resize(got->size);
    return buffer;
  }
  return std::nullopt;
}

inline std::optional<proto::HelloStatus> TestPlayer::status(const proto::SocketAddress& from,
                                                            std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    auto got = receive(from, left);
    // A timeout ends the search. A datagram that does not parse as a HelloStatus is skipped, and
    // the wait goes on with the time left.
    if (!got) return std::nullopt;
    if (auto s = proto::HelloStatus::parse(*got)) return s;
  }
  return std::nullopt;
}

inline void TestPlayer::join(const proto::HelloStatus& admitted, const crypto::Key& key,
                             const proto::SocketAddress& host) {
  // The session key mixes the paired key, the nonce of this player's hello and the host nonce from
  // the admitting status.
  session_ = proto::session_key(key, nonce_, admitted.host_nonce);
  host_ = host;
  link_ = *proto::Link::make(socket_, host, session_, proto::Role::Player);
}

inline crypto::Bytes TestPlayer::seal(std::uint8_t kind, const crypto::Bytes& payload) {
  // Post-increment: the first sealed datagram carries counter 1, the next carries 2.
  return proto::seal_datagram(session_, proto::Role::Player, kind, counter_++, payload);
}

inline void TestPlayer::send_sealed(std::uint8_t kind, const crypto::Bytes& payload) {
  send(seal(kind, payload), host_);
}

inline std::optional<crypto::Bytes> TestPlayer::receive_sealed(std::uint8_t kind,
                                                               std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    auto got = receive(host_, left);
    if (!got) return std::nullopt;
    // Datagrams that fail to open under the link, and opened ones of another kind, are skipped
    // while time remains.
    auto opened = proto::open_from_host(*link_, host_, *got);
    if (!opened || opened->kind != kind) continue;
    return crypto::Bytes(opened->payload.begin(), opened->payload.end());
  }
  return std::nullopt;
}

}  // namespace nyro::test
