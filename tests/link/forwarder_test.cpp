// The player's routes: through the relay fixture to a host room, and through a TLS front (test
// CA made here) to the bridge, each ending at a host port played by the test.
#include "link/forwarder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "link/bridge.h"
#include "link/relay_fixture.h"
#include "link/relay_wire.h"
#include "link/udp_peer.h"
#include "proto/line_sink.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/recording_output.h"
#include "support/stdout_capture.h"
#include "support/temp_home.h"

namespace nyro::link {
namespace {

// Lines go to standard output, where the tests that check them capture it.
proto::StdoutSink stdout_lines;

using namespace std::chrono_literals;
using test::Bytes;
using test::UdpPeer;

const std::string kFixtures = NYRO_SOURCE_DIR "/tests/link/fixtures/";
// Every test here puts the host's room and the player's dial on this one room id, so the two meet
// in the relay fixture.
const RoomId kRoom = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// The player's session socket and the host's port, joined by a route.
void expect_carried(UdpPeer& player, const proto::SocketAddress& route, UdpPeer& host) {
  player.send(test::bytes("hello"), route);
  auto got = host.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, test::bytes("hello"));
  EXPECT_EQ(got->from.ip_text(), "127.0.0.2");
  // Twenty one-byte replies, 0 to 19: the player must get each of them in order and from the
  // route's address, not from where the host sent them.
  for (std::uint8_t i = 0; i < 20; ++i) host.send({i}, got->from);
  for (std::uint8_t i = 0; i < 20; ++i) {
    auto back = player.receive();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, Bytes{i});
    EXPECT_EQ(back->from, route);
  }
  // Another local sender cannot use the route.
  UdpPeer other;
  other.send(test::bytes("intruder"), route);
  // Had the intruder's datagram been carried, the host's next receive would return it instead of
  // "again".
  player.send(test::bytes("again"), route);
  got = host.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, test::bytes("again"));
}

TEST(DialRelay, CarriesThePlayerToTheHostRoom) {
  test::RelayFixture relay;
  UdpPeer host, player;
  RoomOptions room_options;
  room_options.host_port = host.port();
  // The room exists before the player dials, and `room` stays in scope until the test ends.
  auto room = relay_host_room(relay.server(), kRoom, room_options);
  ASSERT_TRUE(room) << room.error();
  auto route = dial_relay(relay.server(), kRoom, stdout_lines);
  ASSERT_TRUE(route) << route.error();
  // The route is a local socket on loopback that the player sends to in place of the host.
  EXPECT_EQ(route->address().ip_text(), "127.0.0.1");
  expect_carried(player, route->address(), host);
}

TEST(DialRelay, SurvivesADelayingOrLossyRelay) {
  // The fixture holds each datagram back 150 ms, so the elapsed time below can be no shorter.
  test::RelayFixture slow({"--delay", "150"});
  UdpPeer host, player;
  RoomOptions room_options;
  room_options.host_port = host.port();
  auto room = relay_host_room(slow.server(), kRoom, room_options);
  ASSERT_TRUE(room);
  auto route = dial_relay(slow.server(), kRoom, stdout_lines);
  ASSERT_TRUE(route) << route.error();
  const auto start = std::chrono::steady_clock::now();
  player.send(test::bytes("late"), route->address());
  auto got = host.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, test::bytes("late"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);

  // Half the data lost: what gets through is whole and in order of sending.
  test::RelayFixture lossy({"--loss", "0.5", "--quiet"});
  UdpPeer host2, player2;
  room_options.host_port = host2.port();
  auto room2 = relay_host_room(lossy.server(), kRoom, room_options);
  ASSERT_TRUE(room2);
  auto route2 = dial_relay(lossy.server(), kRoom, stdout_lines);
  ASSERT_TRUE(route2);
  // 200 datagrams, each three copies of its number i; at 50 % loss about 100 should arrive, and
  // the bounds 40 and 160 leave a wide margin.
  for (std::uint8_t i = 0; i < 200; ++i) player2.send({i, i, i}, route2->address());
  int received = 0, last = -1;
  // The loop ends once two seconds pass with nothing received; each datagram must be whole and
  // carry a higher number than the one before.
  while (auto d = host2.receive(2s)) {
    ASSERT_EQ(d->data.size(), 3u);
    EXPECT_GT(d->data[0], last);
    last = d->data[0];
    ++received;
  }
  EXPECT_GT(received, 40);
  EXPECT_LT(received, 160);
}

TEST(DialRelay, GivesUpOnASilentOrRefusingRelay) {
  RelayDialOptions options;
  // A one-second give-up with a 100 ms pause and one try: the fixture must still log at least two
  // joins, since joins are sent again within the try.
  options.give_up = 1s;
  options.pause = 100ms;
  options.tries = 1;
  for (const char* mode : {"--silent", "--refuse"}) {
    test::RelayFixture relay({mode});
    const auto start = std::chrono::steady_clock::now();
    auto route = dial_relay(relay.server(), kRoom, stdout_lines, options);
    ASSERT_FALSE(route) << mode;
    // A relay that never answers and one that refuses end in the same message.
    EXPECT_EQ(route.error(), "the relay server " + relay.server() + " did not let us in");
    EXPECT_GE(std::chrono::steady_clock::now() - start, options.give_up);
    EXPECT_GE(relay.process().wait_count("join", 2), 2) << "retried";
  }
  // The .invalid domain never resolves, so this fails at name lookup, with its own message.
  EXPECT_EQ(dial_relay("no-such-relay.invalid", kRoom, stdout_lines).error(),
            "cannot find the server no-such-relay.invalid");
}

// Whether the IPv4 UDP socket bound to `port` has nothing waiting to be read, from the kernel's
// table of them.
bool nothing_waiting(std::uint16_t port) {
  // Only the IPv4 table is read; a port not found counts as having something waiting.
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    // The fifth field is "tx_queue:rx_queue" in hex; the part after its colon is the receive
    // queue.
    fields >> slot >> local >> remote >> state >> queues;
    const auto colon = local.rfind(':'), split = queues.find(':');
    if (colon == std::string::npos || split == std::string::npos) continue;
    // Ports are in hex after the last colon of the local address, e.g. "0100007F:1F90" is port
    // 8080.
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    return std::stoul(queues.substr(split + 1), nullptr, 16) == 0;
  }
  return false;
}

// The test plays the relay to see the forwarder's own datagrams.
TEST(DialRelay, ForwarderRulesAgainstAScriptedRelay) {
  UdpPeer relay, player;
  proto::SocketAddress forwarder;
  // The scripted relay: the first datagram must be exactly the join for kRoom, and the single byte
  // 4 it sends back is the answer after which dial_relay returns a route here.
  std::thread answer([&] {
    auto join = relay.receive();
    ASSERT_TRUE(join);
    const auto want = relay_wire::make_join(kRoom);
    EXPECT_EQ(join->data, Bytes(want.begin(), want.end()));
    forwarder = join->from;
    relay.send({4}, forwarder);
  });
  RelayDialOptions options;
  // Joins every 100 ms, and 700 ms of silence from the relay ends the route.
  options.join_every = 100ms;
  options.idle = 700ms;
  // The capture starts before dialling so the forwarder's later lines, such as "@link closed", are
  // caught.
  test::StdoutCapture out;
  auto route = dial_relay(relay.address().to_string(), kRoom, stdout_lines, options);
  // Joined before anything uses `forwarder`, which the thread fills in.
  answer.join();
  ASSERT_TRUE(route) << route.error();
  relay.send({3, 'e', 'a', 'r', 'l', 'y'}, forwarder);  // no local peer yet: dropped
  // Taken (and dropped) before the player speaks, however late the forwarder's thread runs.
  ASSERT_TRUE(test::eventually([&] { return nothing_waiting(forwarder.port()); }));
  player.send(test::bytes("up"), route->address());
  for (;;) {  // joins come in between as keep-alives
    auto got = relay.receive();
    ASSERT_TRUE(got);
    // The repeated joins are recognised by their 21-byte size; the player's data comes framed
    // behind a leading 3.
    if (got->data.size() == 21) continue;
    EXPECT_EQ(got->data, (Bytes{3, 'u', 'p'}));
    break;
  }
  relay.send({3, 'd', 'o', 'w', 'n'}, forwarder);
  // Of these four, only "down" and "!" may reach the player: the bare 3 carries nothing and the 2
  // is not data.
  relay.send({3}, forwarder);       // too short
  relay.send({2, 'x'}, forwarder);  // not data
  relay.send({3, '!'}, forwarder);
  auto got = player.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, test::bytes("down"));
  got = player.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, test::bytes("!"));
  // Keep-alive bytes alone keep the route; then silence ends it.
  for (int i = 0; i < 10; ++i) {
    relay.send({7}, forwarder);
    std::this_thread::sleep_for(options.idle / 4);
  }
  EXPECT_EQ(out.text().find("@link closed"), std::string::npos);
  // After the relay falls silent, the closing line may take a while to appear, so it is polled for
  // up to 30 s.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (out.text().find("@link closed\n") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(out.text().find("@link closed\n"), std::string::npos);
}

// A TLS front with a test CA, in front of a bridge on a free port.
class TunnelDial : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script writes ca.pem, cert.pem, key.pem and other_ca.pem, for the name localhost, into
    // the temporary home.
    ASSERT_EQ(test::run_process({"/usr/bin/python3", kFixtures + "make_test_ca.py",
                                 home_.root().string(), "localhost"})
                  .exit_code,
              0);
    // The variable holds for the whole process; TearDown removes it so other tests are not
    // affected.
    setenv("SSL_CERT_FILE", (home_.root() / "ca.pem").c_str(), 1);
    BridgeOptions options;
    // Port 0 lets the bridge pick a free port, read back with bridge_->port().
    options.port = 0;
    options.host_port = host_.port();
    auto bridge = Bridge::start(options);
    ASSERT_TRUE(bridge);
    bridge_ = std::move(*bridge);
    front_ = start_front({"--to", std::to_string(bridge_->port())});
    options_.give_up = 1s;
    options_.pause = 100ms;
  }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  std::unique_ptr<test::LineProcess> start_front(std::vector<std::string> extra) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     kFixtures + "tls_front.py",
                                     "--cert",
                                     (home_.root() / "cert.pem").string(),
                                     "--key",
                                     (home_.root() / "key.pem").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto front = std::make_unique<test::LineProcess>(argv);
    // The front prints "port N" once listening; substr(5) drops "port ", and "0" stands when no
    // such line comes.
    auto port = front->wait_line("port ");
    last_port_ = port ? port->substr(5) : "0";
    return front;
  }

  test::TempHome home_;
  UdpPeer host_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<test::LineProcess> front_;
  std::string last_port_;
  TunnelDialOptions options_;
};

TEST_F(TunnelDial, CarriesThePlayerThroughTlsToTheBridge) {
  const std::string front_port = last_port_;
  UdpPeer player;
  auto route = dial("localhost:" + front_port, stdout_lines, options_);
  ASSERT_TRUE(route) << route.error();
  expect_carried(player, route->address(), host_);

  // Up to three redirects are followed.
  auto first = start_front({"--redirect", "wss://localhost:" + front_port + "/nyro"});
  auto second = start_front({"--redirect", "https://localhost:" + last_port_ + "/nyro"});
  auto third = start_front({"--redirect", "wss://localhost:" + last_port_ + "/nyro"});
  const std::string three_hops = last_port_;
  UdpPeer redirected;
  route = dial("localhost:" + three_hops, stdout_lines, options_);
  ASSERT_TRUE(route) << route.error();
  expect_carried(redirected, route->address(), host_);
  // A fourth hop on top of the chain is one redirect too many.
  auto fourth = start_front({"--redirect", "wss://localhost:" + three_hops + "/nyro"});
  route = dial("localhost:" + last_port_, stdout_lines, options_);
  ASSERT_FALSE(route);
  EXPECT_EQ(route.error(), "cannot reach the link (too many redirects). It may have expired.");
}

TEST_F(TunnelDial, ACertificateFromAnotherAuthorityOrNameIsRefused) {
  // Trusting only another authority makes the front's certificate fail verification.
  setenv("SSL_CERT_FILE", (home_.root() / "other_ca.pem").c_str(), 1);
  auto route = dial("localhost:" + last_port_, stdout_lines, options_);
  ASSERT_FALSE(route);
  EXPECT_TRUE(route.error().starts_with("cannot reach the link (")) << route.error();
  setenv("SSL_CERT_FILE", (home_.root() / "ca.pem").c_str(), 1);
  // Right authority but wrong name: the certificate names localhost, not the address.
  route = dial("127.0.0.1:" + last_port_, stdout_lines,
               options_);  // the certificate names localhost only
  ASSERT_FALSE(route);
}

TEST_F(TunnelDial, RetriesQuietlyUnlessDebuggingThenGivesUp) {
  for (bool debug : {false, true}) {
    TunnelDialOptions options = options_;
    options.debug = debug;
    test::StdoutCapture out;
    // Nothing listens on port 1, so every try fails until the one-second give-up.
    auto route = dial("localhost:1", stdout_lines, options);
    ASSERT_FALSE(route);
    EXPECT_TRUE(route.error().starts_with("cannot reach the link (")) << route.error();
    EXPECT_TRUE(route.error().ends_with("). It may have expired.")) << route.error();
    const auto text = out.text();
    // The retry lines appear only with debug on.
    EXPECT_EQ(text.find("[link] retrying: ") != std::string::npos, debug) << text;
  }
}

TEST_F(TunnelDial, TheRouteTriesTheRelayFirstThenTheTunnel) {
  test::RelayFixture refusing({"--refuse"});
  Invite invite;
  invite.key = "k";
  // An invite with both routes, whose relay refuses; the 200 ms give-up and single try make the
  // fall-back to the tunnel quick.
  invite.relay = std::pair{refusing.server(), kRoom};
  invite.tunnel = "localhost:" + last_port_;
  RelayDialOptions relay;
  relay.give_up = 200ms;
  relay.tries = 1;
  test::StdoutCapture out;
  auto route = open_route(invite, stdout_lines, relay, options_);
  ASSERT_TRUE(route) << route.error();
  // The whole output, in order: the relay attempt, its refusal, then the tunnel and its route
  // line.
  EXPECT_EQ(out.text(), "Connecting through the relay server " + refusing.server() +
                            "...\nRelay: the relay server " + refusing.server() +
                            " did not let us in\nConnecting through Cloudflare (localhost:" +
                            last_port_ + ")...\n@route cloudflare\n");
  UdpPeer player;
  expect_carried(player, route->address(), host_);

  // An invite with neither relay nor tunnel fails before any dial.
  EXPECT_EQ(open_route(Invite{}, stdout_lines).error(), "this link has no route");
  // With no tunnel to fall back on, the relay's own error is returned.
  invite.tunnel.reset();
  EXPECT_EQ(open_route(invite, stdout_lines, relay, options_).error(),
            "the relay server " + refusing.server() + " did not let us in");
}

TEST(OpenRoute, ARelayRouteIsAnnounced) {
  test::RelayFixture relay;
  UdpPeer host;
  RoomOptions room_options;
  room_options.host_port = host.port();
  auto room = relay_host_room(relay.server(), kRoom, room_options);
  ASSERT_TRUE(room);
  Invite invite;
  invite.relay = std::pair{relay.server(), kRoom};
  // The .invalid name would fail if dialled; the route succeeds because the relay is tried first
  // and lets the player in.
  invite.tunnel = "never.tried.invalid";
  test::LockedRecordingOutput lines;  // the route's forwarder thread may write to it too
  auto route = open_route(invite, lines);
  ASSERT_TRUE(route) << route.error();
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{
                               "Connecting through the relay server " + relay.server() + "...",
                               "@route relay=" + relay.server()}));
}

}  // namespace
}  // namespace nyro::link
