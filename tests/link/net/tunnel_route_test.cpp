// A quick-tunnel offer end to end, short of the player session: the host side makes the offer
// with the fake cloudflared (TLS on port 443 with a test CA made here), and the player side dials
// the announced name and reaches the host port through the bridge.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "link/forwarder.h"
#include "link/hosted.h"
#include "link/invite.h"
#include "link/udp_peer.h"
#include "proto/line_sink.h"
#include "support/line_process.h"
#include "support/process.h"
#include "support/stdout_capture.h"
#include "support/temp_home.h"

namespace nyro::link {
namespace {

// Lines go to standard output, where the tests that check them capture it.
proto::StdoutSink stdout_lines;

using namespace std::chrono_literals;

const std::string kFixtures = NYRO_SOURCE_DIR "/tests/link/fixtures";
const std::string kName = "nyro-test-tunnel.trycloudflare.com";

TEST(TunnelRoute, APlayerReachesTheHostPortThroughTheTunnelLink) {
  test::TempHome home;
  ASSERT_EQ(test::run_process(
                {"/usr/bin/python3", kFixtures + "/make_test_ca.py", home.root().string(), kName})
                .exit_code,
            0);
  setenv("SSL_CERT_FILE", (home.root() / "ca.pem").c_str(), 1);
  setenv("FAKE_CF_CERT", (home.root() / "cert.pem").c_str(), 1);
  setenv("FAKE_CF_KEY", (home.root() / "key.pem").c_str(), 1);
  setenv("PATH", (kFixtures + ":/usr/bin:/bin").c_str(), 1);
  test::LineProcess dns({"/usr/bin/python3", kFixtures + "/dns_responder.py", kName});
  auto dns_port = dns.wait_line("port ");
  ASSERT_TRUE(dns_port);

  test::UdpPeer host_port("127.0.0.1", 47810);
  HostOptions options;
  options.dns.resolver = test::loopback(static_cast<std::uint16_t>(std::stoi(dns_port->substr(5))));
  options.dns.first_pause = 10ms;
  auto offer = host("", stdout_lines, options);
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_EQ(offer->url, "https://" + kName);

  // The link as the host shows it, read back as the player reads it.
  auto invite = parse(offer->url + "/#k=" + offer->key, "");
  ASSERT_TRUE(invite);
  ASSERT_EQ(invite->tunnel, kName);
  TunnelDialOptions dial_options;  // socat may still be starting: the dial retries
  auto route = open_route(*invite, stdout_lines, {}, dial_options);
  ASSERT_TRUE(route) << route.error();

  test::UdpPeer player;
  player.send(test::bytes("hello through the tunnel"), route->address());
  auto got = host_port.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, test::bytes("hello through the tunnel"));
  EXPECT_EQ(got->from.ip_text(), "127.0.0.2");
  host_port.send(test::bytes("answer"), got->from);
  auto back = player.receive();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, test::bytes("answer"));

  // Ending the offer ends cloudflared and with it the route, which says so.
  test::StdoutCapture out;
  offer = Result<Hosted>(Hosted{});
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (out.text().find("@link closed\n") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(out.text().find("@link closed\n"), std::string::npos);
}

}  // namespace
}  // namespace nyro::link
