/*
 * Exercises Link sealing and opening and the Socket wrapper over real UDP sockets on loopback.
 * Pair binds a host socket and a player socket to system-chosen ports and builds a Link on each
 * toward the other, with one shared key and opposite roles. A send on one link is read raw from
 * the other socket and then opened with open_from_guest, open_from_host or open_datagram. The
 * replay and refusal tests instead put two Links on duplicates of one socket and feed them
 * datagrams made by seal_datagram, so no traffic is involved. The Socket tests cover truncated
 * reads, close-on-exec, receive buffer size, bind errors and waking a blocked receive.
 */
#include "proto/link.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "proto/byte_order.h"
#include "proto/socket.h"

namespace nyro::proto {
namespace {

using namespace std::chrono_literals;

// Byte i is seed + i modulo 256, so keys from different seeds, such as 3 and 4, differ in every
// byte.
crypto::Key test_key(std::uint8_t seed) {
  crypto::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i);
  return key;
}

SocketAddress loopback(const Socket& socket) {
  return SocketAddress::ipv4(0x7f000001, socket.local_address()->port());
}

// A host socket and a player socket on loopback, with a link each way.
struct Pair {
  // Members initialize in declaration order, so both sockets and the key exist before the two
  // links are built from them.
  Socket host = make_socket(0).value();
  Socket player = make_socket(0).value();
  crypto::Key key = test_key(7);
  std::shared_ptr<Link> to_host = *Link::make(player, loopback(host), key, Role::Player);
  std::shared_ptr<Link> to_player = *Link::make(host, loopback(player), key, Role::Host);

  // The two-second read timeout lets a receive give up on a missing datagram instead of blocking
  // the test.
  Pair() {
    (void)host.set_read_timeout(2000ms);
    (void)player.set_read_timeout(2000ms);
  }
};

// The 2048-byte buffer holds any datagram these tests send (at most 1376 payload bytes plus 25).
// Any receive failure, including a timeout or a truncated datagram, yields an empty vector.
std::vector<std::uint8_t> receive(const Socket& socket, SocketAddress* from = nullptr) {
  std::vector<std::uint8_t> buffer(2048);
  auto got = socket.receive(buffer);
  if (!got) return {};
  buffer.resize(got->size);
  if (from) *from = got->from;
  return buffer;
}

TEST(Link, SealedFramingAndBothOpeningRules) {
  Pair p;
  const std::vector<std::uint8_t> payload = {1, 2, 3, 4, 5};
  p.to_host->send(PacketKind::Ping, payload);
  auto datagram = receive(p.host);
  // Framing adds 25 bytes; the first nine hold the kind and the 64-bit counter, readable without
  // the key.
  ASSERT_EQ(datagram.size(), payload.size() + 25);
  EXPECT_EQ(datagram[0], 4);
  EXPECT_EQ(datagram[1], 1);  // the first counter is 1, little-endian
  for (int i = 2; i < 9; ++i) EXPECT_EQ(datagram[i], 0);

  // open_from_guest raises last to the counter it accepts, here from 0 to 1.
  std::uint64_t last = 0;
  auto opened = open_from_guest(*p.to_player, last, datagram);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->kind, 4);
  EXPECT_EQ(opened->counter, 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(opened->payload.begin(), opened->payload.end()), payload);
  EXPECT_EQ(last, 1u);

  p.to_player->send(PacketKind::Pong, payload);
  SocketAddress from;
  auto reply = receive(p.player, &from);
  auto from_host = open_from_host(*p.to_host, from, reply);
  ASSERT_TRUE(from_host);
  EXPECT_EQ(from_host->kind, 5);
}

TEST(Link, ConcurrentSendersTakeDistinctCountersThatAllOpen) {
  Pair p;
  constexpr int kPerThread = 200;
  auto sender = [&](std::uint8_t kind) {
    std::array<std::uint8_t, 8> payload{kind};
    for (int i = 0; i < kPerThread; ++i) p.to_player->send(kind, payload);
  };
  std::thread a(sender, std::uint8_t{11});
  std::thread b(sender, std::uint8_t{13});
  a.join();
  b.join();

  std::set<std::uint64_t> counters;
  int opened_a = 0, opened_b = 0;
  // open_from_host is used because, as the replay test shows, it keeps no last counter, so
  // datagrams that arrive out of counter order still open.
  for (int i = 0; i < 2 * kPerThread; ++i) {
    SocketAddress from;
    auto datagram = receive(p.player, &from);
    ASSERT_FALSE(datagram.empty()) << "datagram " << i << " lost on loopback";
    auto opened = open_from_host(*p.to_host, from, datagram);
    ASSERT_TRUE(opened);
    counters.insert(opened->counter);
    (opened->kind == 11 ? opened_a : opened_b)++;
  }
  // 400 distinct counters running from 1 to 400 mean that the two threads drew from one counter
  // with no gap and no repeat.
  EXPECT_EQ(counters.size(), 2u * kPerThread);
  EXPECT_EQ(*counters.begin(), 1u);
  EXPECT_EQ(*counters.rbegin(), 2u * kPerThread);
  EXPECT_EQ(opened_a, kPerThread);
  EXPECT_EQ(opened_b, kPerThread);
}

TEST(Link, ReplayPassesThePlayerRuleAndFailsTheHostRule) {
  crypto::Key key = test_key(1);
  Socket socket = make_socket(0).value();
  SocketAddress peer = SocketAddress::ipv4(0x7f000001, 9);
  // Both links share one socket through duplicates and aim at port 9; nothing is sent, and they
  // only open datagrams built by seal_datagram.
  Link host_side(socket.duplicate().value(), peer, key, Role::Host);
  Link player_side(socket.duplicate().value(), peer, key, Role::Player);

  auto from_host = seal_datagram(key, Role::Host, 5, 3, std::vector<std::uint8_t>(16, 9));
  for (int round = 0; round < 2; ++round) {
    // Each round gets a fresh copy, so the second attempt sees the same bytes as the first even if
    // opening changes the buffer.
    auto copy = from_host;
    EXPECT_TRUE(open_from_host(player_side, peer, copy)) << "round " << round;
  }

  std::uint64_t last = 0;
  auto first = seal_datagram(key, Role::Player, 4, 5, std::vector<std::uint8_t>(8, 1));
  auto earlier = seal_datagram(key, Role::Player, 4, 4, std::vector<std::uint8_t>(8, 1));
  auto copy = first;
  // The guest rule takes counter 5 and from then on needs a larger one, so 5 again and then 4 are
  // refused, and last stays 5.
  EXPECT_TRUE(open_from_guest(host_side, last, copy));
  copy = first;
  EXPECT_FALSE(open_from_guest(host_side, last, copy)) << "same counter again";
  EXPECT_FALSE(open_from_guest(host_side, last, earlier)) << "overtaken datagram";
  EXPECT_EQ(last, 5u);

  auto elsewhere = from_host;
  // The same bytes that opened twice from port 9 are refused when they come from port 10.
  EXPECT_FALSE(open_from_host(player_side, SocketAddress::ipv4(0x7f000001, 10), elsewhere));
}

TEST(Link, OpeningRefusals) {
  crypto::Key key = test_key(3);
  Socket socket = make_socket(0).value();
  SocketAddress peer = SocketAddress::ipv4(0x7f000001, 9);
  Link player_side(socket.duplicate().value(), peer, key, Role::Player);
  Link host_side(socket.duplicate().value(), peer, key, Role::Host);

  // An empty payload still makes a full 25-byte datagram, which opens to kind 12 with no payload.
  auto empty = seal_datagram(key, Role::Host, 12, 1, {});
  ASSERT_EQ(empty.size(), 25u);
  auto copy = empty;
  auto bye = player_side.open(copy);
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->kind, 12);
  EXPECT_TRUE(bye->payload.empty());

  struct Case {
    const char* what;
    std::vector<std::uint8_t> datagram;
  };
  auto own = seal_datagram(key, Role::Player, 6, 1, {});
  auto altered_kind = seal_datagram(key, Role::Host, 13, 1, std::vector<std::uint8_t>(13, 0));
  altered_kind[0] = 14;
  auto altered_counter = seal_datagram(key, Role::Host, 5, 1, std::vector<std::uint8_t>(16, 0));
  altered_counter[1] = 2;
  // Each datagram in the table differs in one respect from what player_side accepts: its length,
  // role, kind byte, counter byte or key, or one bit at offset 12.
  auto wrong_key = seal_datagram(test_key(4), Role::Host, 5, 1, std::vector<std::uint8_t>(16, 0));
  auto flipped = seal_datagram(key, Role::Host, 5, 1, std::vector<std::uint8_t>(16, 0));
  flipped[12] ^= 1;
  const std::vector<Case> cases = {
      {"24 bytes", std::vector<std::uint8_t>(empty.begin(), empty.end() - 1)},
      {"empty", {}},
      {"sent back to its own side", own},
      {"altered kind byte", altered_kind},
      {"altered counter", altered_counter},
      {"another key", wrong_key},
      {"altered ciphertext", flipped},
  };
  for (const Case& c : cases) {
    auto d = c.datagram;
    EXPECT_FALSE(player_side.open(d)) << c.what;
  }
  // A datagram the player sealed opens at the host but not back at the player.
  auto d = own;
  EXPECT_TRUE(host_side.open(d));
}

TEST(Link, StackAndHeapSealingGiveTheSameDatagram) {
  Pair p;
  // 1375 and 1376 are adjacent sizes; the larger is also the largest payload the key schedule test
  // seals.
  for (std::size_t n : {std::size_t{1375}, std::size_t{1376}}) {
    std::vector<std::uint8_t> payload(n);
    for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    p.to_player->send(PacketKind::CursorShape, payload);
    auto datagram = receive(p.player);
    ASSERT_EQ(datagram.size(), n + 25);
    // The link chose the counter, so it is read from bytes 1 to 8 of what arrived, and
    // seal_datagram must reproduce the datagram exactly from the same key, role, kind and counter.
    auto expected =
        seal_datagram(p.key, Role::Host, 13, load_le<std::uint64_t>(&datagram[1]), payload);
    EXPECT_EQ(datagram, expected) << n << " bytes";
  }
}

// A batch longer than one system call takes arrives whole, in order, each datagram sealed with
// the next counter, and a single send afterwards goes on counting from there.
TEST(Link, BatchesArriveInOrderWithConsecutiveCounters) {
  Pair p;
  constexpr std::size_t kCount = 150;
  std::vector<std::vector<std::uint8_t>> payloads;
  std::vector<std::span<const std::uint8_t>> views;
  for (std::size_t i = 0; i < kCount; ++i) {
    // Payloads 0, 3, 6 and so on are 1200 bytes long, the rest are i bytes long, and every payload
    // is filled with the value i.
    payloads.emplace_back(i % 3 == 0 ? 1200 : i, static_cast<std::uint8_t>(i));
  }
  for (const auto& payload : payloads) views.emplace_back(payload);
  p.to_player->send_many(1, views);
  const std::vector<std::uint8_t> last{42};
  p.to_player->send(PacketKind::VideoChunk, last);

  std::uint64_t first_counter = 0;
  // Reads kCount + 1 datagrams: the whole batch, then the single send, which must carry the
  // counter that follows the batch.
  for (std::size_t i = 0; i <= kCount; ++i) {
    auto datagram = receive(p.player);
    // open_datagram needs only the key and the sender's role, so no link state decides acceptance
    // here, and the first counter is read rather than assumed.
    auto opened = open_datagram(p.key, Role::Host, datagram);
    ASSERT_TRUE(opened) << i;
    if (i == 0) first_counter = opened->counter;
    EXPECT_EQ(opened->counter, first_counter + i);
    const auto& want = i < kCount ? payloads[i] : last;
    EXPECT_EQ(std::vector<std::uint8_t>(opened->payload.begin(), opened->payload.end()), want) << i;
  }
}

TEST(Socket, TruncatedDatagramIsAnErrorNotAShorterDatagram) {
  Socket a = make_socket(0).value();
  Socket b = make_socket(0).value();
  ASSERT_TRUE(b.set_read_timeout(2000ms));
  std::vector<std::uint8_t> big(100, 1), small(10, 2);
  ASSERT_TRUE(a.send_to(big, loopback(b)));
  ASSERT_TRUE(a.send_to(small, loopback(b)));
  std::vector<std::uint8_t> buffer(50);
  // The 100-byte datagram does not fit in 50 bytes, so receive fails, yet the datagram is consumed
  // and the next call returns the 10-byte one with its sender.
  auto first = b.receive(buffer);
  EXPECT_FALSE(first);
  auto second = b.receive(buffer);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size, 10u);
  EXPECT_EQ(second->from, loopback(a));
}

TEST(Socket, NotInheritedAndWithLargeBuffers) {
  Socket socket = make_socket(0).value();
  Socket copy = socket.duplicate().value();
  for (const Socket* s : {&socket, &copy}) {
    EXPECT_TRUE(fcntl(s->fd(), F_GETFD) & FD_CLOEXEC);
  }
  // Without privileges the system caps the plain option at net.core.rmem_max; the kernel
  // reports twice the size it granted.
  long cap = 8 << 20;
  if (geteuid() != 0) {
    std::ifstream max("/proc/sys/net/core/rmem_max");
    long rmem_max = 0;
    if (max >> rmem_max) cap = std::min(cap, rmem_max);
  }
  EXPECT_GE(socket.receive_buffer_size(), 2 * cap);
}

TEST(Socket, BindFailureCarriesTheSystemError) {
  Socket first = make_socket(0).value();
  auto port = first.local_address()->port();
  auto second = make_socket(port);
  ASSERT_FALSE(second);
  // The error message carries the system's text for the failure, which contains "in use" when the
  // port is already taken.
  EXPECT_NE(second.error().find("in use"), std::string::npos) << second.error();
}

TEST(Socket, ShutdownWakesABlockedReceive) {
  Socket socket = make_socket(0).value();
  Socket copy = socket.duplicate().value();
  // No read timeout is set, so the reader stays blocked until the shutdown on the original
  // descriptor reaches the shared socket.
  std::thread reader([&] {
    std::array<std::uint8_t, 64> buffer{};
    auto got = copy.receive(buffer);
    (void)got;
  });
  socket.shutdown();
  reader.join();  // hangs (and the test times out) if the reader is not woken
}

}  // namespace
}  // namespace nyro::proto
