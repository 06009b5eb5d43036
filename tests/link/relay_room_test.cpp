// The relay protocol's socket functions and the host's rooms, against a relay played by the test
// (for exact datagrams) and the independent relay fixture (for whole routes).
#include "link/relay_room.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "link/relay_fixture.h"
#include "link/relay_socket.h"
#include "link/relay_wire.h"
#include "link/udp_peer.h"

namespace nyro::link {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::UdpPeer;

const RoomId kRelayRoom = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

int open_descriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++n;
    closedir(dir);
  }
  return n;
}

// Waits up to 30 s for `done`, checking every few milliseconds.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(RelayAddr, ResolvesIpv4WithTheDefaultPort) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:47820"},
      {"localhost", "127.0.0.1:47820"},
      {"localhost:5000", "127.0.0.1:5000"},
      {"127.0.0.9:1", "127.0.0.9:1"},
      {"no-such-relay.invalid", std::nullopt},
      {"::1:47820", std::nullopt},  // IPv6 only
      {"localhost:", std::nullopt},
      {"localhost:70000", std::nullopt},
      {"localhost:12x", std::nullopt},
      {" localhost", std::nullopt},  // not trimmed here
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = relay_addr(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(got->to_string(), *c.want);
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), "cannot find the server " + c.text);
    }
  }
}

TEST(RelaySocket, RoomyUdpIsBoundWithLargeBuffers) {
  auto socket = roomy_udp("127.0.0.2");
  ASSERT_TRUE(socket) << socket.error();
  auto local = socket->local_address();
  EXPECT_EQ(local->ip_text(), "127.0.0.2");
  EXPECT_NE(local->port(), 0);
  EXPECT_GT(socket->receive_buffer_size(), 65536);
  EXPECT_FALSE(roomy_udp("192.0.2.77"));  // not an address of this machine
}

// A relay played by the test: answers requests with `reply` from `from`.
void answer_with(UdpPeer& relay, UdpPeer& from, Bytes reply) {
  auto got = relay.receive();
  ASSERT_TRUE(got);
  from.send(reply, got->from);
}

TEST(RelaySocket, AskTakesOnlyAOneByteAnswerFromTheRelayItself) {
  UdpPeer relay, other;
  auto socket = roomy_udp("0.0.0.0").value();
  const Bytes request = {2, 'K', 'V', 'R', '1'};
  struct Case {
    const char* name;
    Bytes reply;
    bool from_other;
    bool want;
  } cases[] = {
      {"accepted", {4}, false, true},
      {"refused", {3}, false, false},
      {"two bytes", {4, 4}, false, false},
      {"another port", {4}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread server([&] { answer_with(relay, c.from_other ? other : relay, c.reply); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(socket, relay.address(), request, 1, 300ms), c.want);
    server.join();
    if (c.reply.size() == 2 || c.from_other) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);  // kept waiting
    }
  }
  // A refusal ends at once, without further tries.
  std::thread server([&] { answer_with(relay, relay, {3}); });
  EXPECT_FALSE(ask(socket, relay.address(), request, 4, 2000ms));
  server.join();
  EXPECT_FALSE(relay.receive(300ms)) << "asked again after a refusal";
}

TEST(RelayHostRoom, SilentOrRefusingRelaysFailWithThePortInUse) {
  test::RelayFixture silent({"--silent"});
  auto room = relay_host_room(silent.server(), kRelayRoom);
  ASSERT_FALSE(room);
  EXPECT_EQ(room.error(), "the relay server " + silent.server() + " did not answer (is UDP " +
                              std::to_string(silent.port()) + " open?)");
  EXPECT_EQ(silent.process().wait_count("register", 4), 4);  // four tries

  UdpPeer relay;
  std::thread server([&] { answer_with(relay, relay, {3}); });
  room = relay_host_room(relay.address().to_string(), kRelayRoom);
  server.join();
  ASSERT_FALSE(room);
  EXPECT_EQ(room.error(), "the relay server " + relay.address().to_string() +
                              " did not answer (is UDP " + std::to_string(relay.port()) +
                              " open?)");
  EXPECT_FALSE(relay.receive(300ms)) << "one try only after a refusal";

  EXPECT_EQ(relay_host_room("no-such-relay.invalid", kRelayRoom).error(),
            "cannot find the server no-such-relay.invalid");
}

// The test plays the relay and the host port, and drives the room's sessions directly.
class RoomSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.host_port = host_.port();
    options_.register_every = 100ms;
    options_.session_idle = 800ms;
    std::thread server([&] {
      auto got = relay_.receive();
      ASSERT_TRUE(got);
      registration_ = got->data;
      room_source_ = got->from;
      relay_.send({4}, got->from);
    });
    auto room = relay_host_room(relay_.address().to_string(), kRelayRoom, options_);
    server.join();
    ASSERT_TRUE(room) << room.error();
    room_.emplace(std::move(*room));
  }

  // Delivers `payload` for session `id` and returns the source the host sees it from.
  proto::SocketAddress deliver(std::uint8_t id, const Bytes& payload) {
    Bytes data = {3, id, id, id, id};
    data.insert(data.end(), payload.begin(), payload.end());
    relay_.send(data, room_source_);
    for (;;) {
      auto got = host_.receive(30s);
      if (!got) return {};
      if (got->data == payload) return got->from;
    }
  }
  // The next data datagram the room sends the relay (registrations skipped).
  std::optional<Bytes> from_room() {
    for (;;) {
      auto got = relay_.receive(30s);
      if (!got) return std::nullopt;
      if (got->data.size() != 37) return got->data;
    }
  }

  UdpPeer relay_, host_;
  RoomOptions options_;
  Bytes registration_;
  proto::SocketAddress room_source_;
  std::optional<RelayRoom> room_;
};

TEST_F(RoomSessions, RegistersAndCarriesEachSessionFromItsOwnPort) {
  ASSERT_EQ(registration_.size(), 37u);
  EXPECT_EQ(Bytes(registration_.begin(), registration_.begin() + 5),
            (Bytes{1, 'K', 'V', 'R', '1'}));
  EXPECT_EQ(Bytes(registration_.begin() + 5, registration_.begin() + 21),
            Bytes(kRelayRoom.begin(), kRelayRoom.end()));
  // The same registration comes again about every interval.
  ASSERT_TRUE(eventually([&] {
    auto got = relay_.receive(30s);
    return got && got->data == registration_;
  }));

  const auto a = deliver(7, {'a'});  // 6 bytes on the relay side: a 1-byte datagram
  const auto b = deliver(8, test::bytes("from b"));
  EXPECT_EQ(a.ip_text(), "127.0.0.2");
  EXPECT_EQ(b.ip_text(), "127.0.0.2");
  EXPECT_NE(a.port(), b.port());
  EXPECT_EQ(deliver(7, test::bytes("again")), a);

  host_.send(test::bytes("to a"), a);
  EXPECT_EQ(from_room(), (Bytes{3, 7, 7, 7, 7, 't', 'o', ' ', 'a'}));
  host_.send(test::bytes("to b"), b);
  EXPECT_EQ(from_room(), (Bytes{3, 8, 8, 8, 8, 't', 'o', ' ', 'b'}));

  // A session socket takes datagrams from the host port only.
  UdpPeer stranger;
  stranger.send(test::bytes("intruder"), a);
  host_.send(test::bytes("after"), a);
  EXPECT_EQ(from_room(), (Bytes{3, 7, 7, 7, 7, 'a', 'f', 't', 'e', 'r'}));

  // Data without payload, of another type, or from another sender is not delivered.
  relay_.send({3, 9, 9, 9, 9}, room_source_);
  relay_.send({2, 9, 9, 9, 9, 'x'}, room_source_);
  stranger.send({3, 9, 9, 9, 9, 'y'}, room_source_);
  EXPECT_EQ(deliver(9, {'z'}).ip_text(), "127.0.0.2");
}

TEST_F(RoomSessions, IdleSessionsComeBackFromANewPort) {
  const auto first = deliver(1, {'1'});
  std::this_thread::sleep_for(options_.session_idle / 4);
  EXPECT_EQ(deliver(1, {'2'}), first);  // a short pause keeps the port
  const auto before = deliver(2, {'x'});
  // A pause longer than the idle time (plus one registration) gives a new socket.
  std::this_thread::sleep_for(options_.session_idle + 3 * options_.register_every);
  const auto after = deliver(2, {'y'});
  EXPECT_NE(after.port(), before.port());
}

TEST_F(RoomSessions, AFloodOfSessionsKeepsAtMostSixteenSockets) {
  const int base = open_descriptors();
  const auto kept = deliver(0, {'k'});
  for (int id = 1; id <= 100; ++id) deliver(static_cast<std::uint8_t>(id), {'f'});
  EXPECT_LE(open_descriptors() - base, 16);
  // The longest idle sessions went first; the newest ones still answer from their ports.
  const auto newest = deliver(100, {'n'});
  EXPECT_EQ(deliver(100, {'m'}), newest);
  EXPECT_NE(deliver(0, {'k'}), kept);
}

TEST_F(RoomSessions, DroppingTheRoomStopsRegistrationsAndClosesSessions) {
  const int base = open_descriptors();
  deliver(1, {'1'});
  deliver(2, {'2'});
  room_.reset();
  // The room thread closes its relay socket and both session sockets.
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= base - 1; }));
  while (relay_.receive(3 * options_.register_every)) {
  }  // what was in flight
  EXPECT_FALSE(relay_.receive(5 * options_.register_every)) << "still registering";
}

TEST(RelayHostRoom, CarriesPlayersThroughTheRelayFixture) {
  test::RelayFixture relay;
  UdpPeer host;
  RoomOptions options;
  options.host_port = host.port();
  auto room = relay_host_room(relay.server(), kRelayRoom, options);
  ASSERT_TRUE(room) << room.error();
  EXPECT_EQ(room->server(), relay.server());
  EXPECT_EQ(room->room(), kRelayRoom);
  ASSERT_TRUE(relay.process().wait_line("register"));

  UdpPeer a, b;
  const auto join = relay_wire::make_join(kRelayRoom);
  for (UdpPeer* p : {&a, &b}) {
    ASSERT_TRUE(ask(p->socket(), test::loopback(relay.port()), join, 3));
  }
  a.send({3, 'h', 'i', ' ', 'a'}, test::loopback(relay.port()));
  auto got_a = host.receive();
  ASSERT_TRUE(got_a);
  EXPECT_EQ(got_a->data, test::bytes("hi a"));
  b.send({3, 'h', 'i', ' ', 'b'}, test::loopback(relay.port()));
  auto got_b = host.receive();
  ASSERT_TRUE(got_b);
  EXPECT_EQ(got_b->data, test::bytes("hi b"));
  EXPECT_NE(got_a->from, got_b->from);

  host.send(test::bytes("back to b"), got_b->from);
  auto back = b.receive();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, (Bytes{3, 'b', 'a', 'c', 'k', ' ', 't', 'o', ' ', 'b'}));
}

}  // namespace
}  // namespace nyro::link
