// Offers as the host makes them: through the relay fixture, the fake cloudflared and the DNS
// responder, in a network namespace of the test's own; last, the real host's link commands.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "host/e2e/host_process.h"
#include "link/hosted.h"
#include "link/invite_code.h"
#include "link/relay_fixture.h"
#include "proto/line_sink.h"
#include "support/stdout_capture.h"
#include "support/temp_home.h"

namespace nyro::link {
namespace {

// Lines go to standard output, where the tests that check them capture it.
proto::StdoutSink stdout_lines;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kFixtures = NYRO_SOURCE_DIR "/tests/link/fixtures";

// Each test starts with cloudflared hidden from PATH and a DNS responder that answers for the test
// tunnel name. Tests that want the fake cloudflared put the fixtures directory first on PATH, and
// TearDown restores the saved PATH.
class HostOffer : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = getenv("PATH");
    no_cloudflared();
    dns_ = std::make_unique<test::LineProcess>(
        std::vector<std::string>{"/usr/bin/python3", (kFixtures / "dns_responder.py").string(),
                                 "nyro-test-tunnel.trycloudflare.com"});
    // The responder prints "port N" once it listens; substr(5) drops the "port " before the
    // number, and 0x7F000001 is 127.0.0.1.
    auto port = dns_->wait_line("port ");
    ASSERT_TRUE(port);
    options_.dns.resolver = proto::SocketAddress::ipv4(
        0x7F000001, static_cast<std::uint16_t>(std::stoi(port->substr(5))));
    // Short DNS pauses and a single room try keep the slower paths of these tests brief.
    options_.dns.first_pause = 10ms;
    options_.dns.retry_pause = 50ms;
    options_.room.tries = 1;
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  void no_cloudflared() { setenv("PATH", "/usr/bin:/bin", 1); }
  void fake_cloudflared() { setenv("PATH", (kFixtures.string() + ":/usr/bin:/bin").c_str(), 1); }

  std::string saved_path_;
  std::unique_ptr<test::LineProcess> dns_;
  HostOptions options_;
};

// A relay that accepts the code room gives a 37-byte display code whose normalized form is the key
// and a room equal to the code's hash. It gives neither a tunnel URL nor a child process, even
// though cloudflared could be found.
TEST_F(HostOffer, AReachableRelayGivesAnInviteCodeAndNoTunnel) {
  test::RelayFixture relay;
  fake_cloudflared();  // present, but never looked for
  test::StdoutCapture out;
  auto offer = host("  " + relay.server() + " ", stdout_lines, options_);
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(offer->code);
  EXPECT_EQ(offer->code->size(), 37u);
  EXPECT_EQ(normalize_code(*offer->code), offer->key);
  EXPECT_EQ(pretty_code(offer->key), *offer->code);
  ASSERT_TRUE(offer->relay);
  EXPECT_EQ(offer->relay->room(), code_room(offer->key));
  EXPECT_EQ(offer->url, "");
  EXPECT_FALSE(offer->child);
  EXPECT_EQ(out.text(), "[link] invite code ready on " + relay.server() +
                            "\n@link relay=" + relay.server() + "\n");
  // The fixture logs each accepted registration with the room in hex.
  EXPECT_TRUE(relay.process().wait_line("register " + hex(code_room(offer->key)) + " ok"));
}

// With the fixture refusing rooms, the code is dropped: the key is a 22-character secret and a
// plain relay room on the same server is opened, with no tunnel since cloudflared is hidden.
TEST_F(HostOffer, ARefusedCodeRoomFallsBackToARelayOnlyLink) {
  test::RelayFixture relay({"--refuse-rooms", "1"});
  test::StdoutCapture out;
  auto offer = host(relay.server(), stdout_lines, options_);
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_FALSE(offer->code);
  EXPECT_EQ(offer->key.size(), 22u);
  ASSERT_TRUE(offer->relay);
  EXPECT_EQ(offer->url, "");
  const auto s = relay.server();
  EXPECT_EQ(out.text(),
            "[link] relay unavailable (the relay server " + s + " did not answer (is UDP " +
                std::to_string(relay.port()) +
                " open?)): using a Cloudflare link instead\n[link] relay room open on " + s +
                "\n@link relay=" + s + "\n");
}

// The failure names what failed: the relay server by its address, then the tunnel tried next,
// with where cloudflared comes from on Debian 12.
TEST_F(HostOffer, NoRelayAndNoCloudflaredFailsNamingBoth) {
  const std::string hint =
      "on Debian 12 install the Debian package Cloudflare makes, from pkg.cloudflare.com or the "
      "cloudflared releases on GitHub; Debian's own archive has none)";
  // A silent relay never answers, so the error nests the room's own failure inside the host's,
  // then adds the tunnel's.
  test::RelayFixture relay({"--silent"});
  const auto s = relay.server();
  test::StdoutCapture out;
  auto offer = host(relay.server(), stdout_lines, options_);
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error(), "the relay server " + s + " could not be reached (the relay server " +
                               s + " did not answer (is UDP " + std::to_string(relay.port()) +
                               " open?)); cloudflared, tried next, is not installed (" + hint);
  EXPECT_NE(out.text().find("[link] relay unavailable: the relay server"), std::string::npos);

  // Without a relay set, only the tunnel was tried.
  auto alone = host("", stdout_lines, options_);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), "cloudflared is not installed (" + hint);
}

TEST_F(HostOffer, ATunnelOnlyOfferRunsCloudflaredUntilDropped) {
  fake_cloudflared();
  test::StdoutCapture out;
  auto offer = host("", stdout_lines, options_);
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(offer->url, "https://nyro-test-tunnel.trycloudflare.com");
  EXPECT_EQ(offer->key.size(), 22u);
  EXPECT_FALSE(offer->relay);
  EXPECT_FALSE(offer->code);
  ASSERT_TRUE(offer->child);
  // The fake cloudflared announces the test name, which the host looks up; the edge location in
  // the output also comes from the fake.
  EXPECT_TRUE(dns_->wait_line("query nyro-test-tunnel.trycloudflare.com"));
  const auto text = out.text();
  EXPECT_EQ(text.find("[link] relay"), std::string::npos) << text;
  EXPECT_NE(text.find("[link] Cloudflare location: ams08\n@link edge=ams08\n"), std::string::npos);
  const pid_t pid = offer->child->pid();
  // kill with signal 0 only checks that the process exists; once the offer is replaced by an empty
  // Hosted, the old offer's child must be gone.
  ASSERT_EQ(kill(pid, 0), 0);
  offer = Result<Hosted>(Hosted{});
  EXPECT_NE(kill(pid, 0), 0);
}

// The room still opens on the given relay alongside the tunnel.
TEST_F(HostOffer, ATunnelWithARelayRoomCarriesBoth) {
  test::RelayFixture relay({"--refuse-rooms", "1"});
  fake_cloudflared();
  auto offer = host(relay.server(), stdout_lines, options_);
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(offer->url, "https://nyro-test-tunnel.trycloudflare.com");
  ASSERT_TRUE(offer->relay);
  EXPECT_EQ(offer->relay->server(), relay.server());
}

TEST_F(HostOffer, AnAddressOutsideTheQuickTunnelDomainIsNotTaken) {
  fake_cloudflared();
  setenv("FAKE_CF_ADDRESS", "https://nyro-test-tunnel.example.com", 1);
  // A URL outside trycloudflare.com is never taken, so the host waits out tunnel_wait (1 s here)
  // and fails.
  options_.tunnel_wait = 1s;
  auto offer = host("", stdout_lines, options_);
  unsetenv("FAKE_CF_ADDRESS");
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error(), "Cloudflare did not open a tunnel (is the internet reachable?)");
}

TEST_F(HostOffer, AnAddressThatNeverResolvesIsOfferedAfterTheWait) {
  fake_cloudflared();
  setenv("FAKE_CF_ADDRESS", "https://unknown-name.trycloudflare.com", 1);
  // dns.total bounds how long the host waits for the name to resolve; after that it offers the URL
  // anyway, having queried at least twice.
  options_.dns.total = 1s;
  const auto start = std::chrono::steady_clock::now();
  auto offer = host("", stdout_lines, options_);
  unsetenv("FAKE_CF_ADDRESS");
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(offer->url, "https://unknown-name.trycloudflare.com");
  EXPECT_GE(dns_->wait_count("query unknown-name.trycloudflare.com", 2), 2);
}

// The real host: `link new` opens a code room on the relay of its settings; `link off` ends it.
TEST(HostLink, LinkNewPrintsTheCodeAndLinkOffEndsTheRoom) {
  // Runs the host with a settings file naming the relay fixture, then drives it through its
  // command lines.
  test::TempHome home;
  test::RelayFixture relay({"--quiet"});
  home.write("settings.txt", "relay_server=" + relay.server() + "\n");
  test::HostProcess host(home.dir().string());
  ASSERT_TRUE(host.wait_line("@host ")) << host.transcript();
  host.command("link new");
  ASSERT_TRUE(host.wait_line("@link state=starting"));
  ASSERT_TRUE(host.wait_line("[link] invite code ready on " + relay.server())) << host.transcript();
  ASSERT_TRUE(host.wait_line("@link relay=" + relay.server()));
  auto url = host.wait_line("@link url=");
  ASSERT_TRUE(url) << host.transcript();
  // "@link url=" is 10 bytes, so the rest is the display code.
  const auto code = normalize_code(url->substr(10));
  ASSERT_TRUE(code) << *url;
  EXPECT_EQ(url->substr(10), pretty_code(*code));
  const std::string registered = "register " + hex(code_room(*code)) + " ok";
  ASSERT_TRUE(relay.process().wait_line(registered));
  // mark makes the next wait skip the registration already seen, so it passes only on a fresh one.
  relay.process().mark();
  ASSERT_TRUE(relay.process().wait_line(registered));  // registered again while open

  host.command("link off");
  ASSERT_TRUE(host.wait_line("@link state=off"));
  // The room thread stops within a pass; after that no registration comes any more.
  relay.process().wait_line(registered, 1s);
  relay.process().mark();
  EXPECT_FALSE(relay.process().wait_line("register", 5s)) << relay.process().transcript();
}

}  // namespace
}  // namespace nyro::link
