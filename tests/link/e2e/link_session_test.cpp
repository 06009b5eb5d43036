// A whole play session over an internet link: the real `nyro host` makes an offer with `link new`
// (relay fixture, fake cloudflared with a TLS front, DNS responder on the public resolver's
// address) and the real `nyro play` takes the offer's code or link on a second virtual display.
// Everything runs in the test's own network and mount namespaces (tunnel_ns.sh).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/e2e/host_process.h"
#include "link/invite_code.h"
#include "link/relay_fixture.h"
#include "support/paint_window.h"
#include "support/process.h"
#include "support/temp_home.h"
// Last: it brings in Xlib, whose macros clash with the headers above.
#include "support/player_screen.h"

namespace nyro::link {
namespace {

using namespace std::chrono_literals;

const std::string kFixtures = NYRO_SOURCE_DIR "/tests/link/fixtures";
const std::string kTunnelName = "nyro-test-tunnel.trycloudflare.com";

// The value of `key=` in a status line, up to the next blank.
std::string field(const std::string& line, const std::string& key) {
  auto at = line.find(" " + key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  return line.substr(at, line.find(' ', at) - at);
}

// What the host offers, depending on how the relay treats it.
enum class Offer {
  kCode,           // the relay takes the code room: an invite code
  kTunnel,         // the relay refuses every room: a tunnel link alone
  kTunnelAndRoom,  // the relay refuses the code room only: a tunnel link naming a relay room
};

// One road from the player to the host; the roads differ only in how the relay behaves.
struct Road {
  const char* name;
  std::vector<std::string> relay;  // the relay fixture's switches
  Offer offer;
  bool lossy;  // once the player is in, the relay drops 5 % of the data: parity repairs frames
};

class LinkSession : public ::testing::TestWithParam<Road> {
 protected:
  // The test authority, its certificate for the tunnel's name, and the DNS responder that the
  // host's wait for the new name asks (on 1.1.1.1, which tunnel_ns.sh puts on loopback).
  static void SetUpTestSuite() {
    ca_ = std::make_unique<test::TempHome>();
    const auto made = test::run_process(
        {"/usr/bin/python3", kFixtures + "/make_test_ca.py", ca_->root().string(), kTunnelName});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    dns_ = std::make_unique<test::LineProcess>(
        std::vector<std::string>{"/usr/bin/python3", kFixtures + "/dns_responder.py", "--bind",
                                 "1.1.1.1", "--port", "53", kTunnelName});
    ASSERT_TRUE(dns_->wait_line("port "))
        << "the DNS responder did not start (1.1.1.1 is on loopback only inside tunnel_ns.sh)";
  }
  static void TearDownTestSuite() {
    dns_.reset();
    ca_.reset();
  }

  void SetUp() override {
    const Road& road = GetParam();
    std::vector<std::string> switches = road.relay;
    switches.push_back("--quiet");
    relay_ = std::make_unique<test::RelayFixture>(switches);
    ASSERT_NE(relay_->port(), 0) << "the relay fixture did not start";
    painter_ = std::make_unique<test::PaintWindow>(PAINT_WINDOW, "painter", 1280, 720,
                                                   road.lossy ? "--blink" : nullptr);
    ASSERT_NE(painter_->window(), 0);
    screen_ = std::make_unique<test::PlayerScreen>();
    ASSERT_FALSE(screen_->display().empty()) << "the player's virtual display did not start";
  }

  void start_host() {
    home_.write("settings.txt", "relay_server=" + relay_->server() + "\n");
    host_ = std::make_unique<test::HostProcess>(
        home_.dir().string(),
        std::vector<std::string>{"PATH=" + kFixtures + ":/usr/bin:/bin",
                                 "FAKE_CF_CERT=" + (ca_->root() / "cert.pem").string(),
                                 "FAKE_CF_KEY=" + (ca_->root() / "key.pem").string(),
                                 "PULSE_SERVER=unix:/nonexistent"});
    ASSERT_TRUE(host_->wait_line("@host ", 60s)) << host_->transcript();
  }

  void start_player(const std::string& target) {
    player_ = launch_player(target, home_.root() / "player", *screen_);
  }

  // `nyro play target` on `screen` with the configuration folder `player_home` (made when
  // missing), whose settings name the relay and hold the lines `settings`; it ends itself after
  // `seconds`. Its standard error is kept apart.
  std::unique_ptr<test::LineProcess> launch_player(const std::string& target,
                                                   const std::filesystem::path& player_home,
                                                   const test::PlayerScreen& screen,
                                                   const std::string& settings = {},
                                                   int seconds = 120) {
    std::filesystem::create_directories(player_home);
    std::ofstream(player_home / "settings.txt")
        << "relay_server=" + relay_->server() + "\n" + settings;
    return std::make_unique<test::LineProcess>(
        std::vector<std::string>{NYRO_BINARY, "play", target, "--no-prompt", "--exit-after",
                                 std::to_string(seconds)},
        std::vector<std::string>{"NYRO_HOME=" + player_home.string(), "DISPLAY=" + screen.display(),
                                 "SSL_CERT_FILE=" + (ca_->root() / "ca.pem").string(),
                                 "PULSE_SERVER=unix:/nonexistent"},
        /*capture_errors=*/true);
  }

  std::string transcripts() {
    std::string all = "--- host ---\n" + host_->transcript();
    if (player_) all += "--- player ---\n" + player_->transcript();
    return all;
  }

  static std::unique_ptr<test::TempHome> ca_;
  static std::unique_ptr<test::LineProcess> dns_;

  test::TempHome home_;
  std::unique_ptr<test::RelayFixture> relay_;
  std::unique_ptr<test::HostProcess> host_;
  std::unique_ptr<test::PaintWindow> painter_;
  std::unique_ptr<test::PlayerScreen> screen_;
  std::unique_ptr<test::LineProcess> player_;
};

std::unique_ptr<test::TempHome> LinkSession::ca_;
std::unique_ptr<test::LineProcess> LinkSession::dns_;

TEST_P(LinkSession, ThePlayerTakesTheOfferAndShowsTheHostsPicture) {
  const Road& road = GetParam();
  const bool tunnel = road.offer != Offer::kCode;
  const std::string server = relay_->server();
  start_host();
  if (HasFatalFailure()) return;

  // The offer: an invite code on the relay, or (the relay refusing) a tunnel link.
  host_->command("link new");
  ASSERT_TRUE(host_->wait_line("@link state=starting")) << transcripts();
  if (road.offer != Offer::kTunnel) {
    ASSERT_TRUE(host_->wait_line("@link relay=" + server)) << transcripts();
  }
  if (tunnel) {
    ASSERT_TRUE(host_->wait_line("@link edge=ams08", 60s)) << transcripts();
  }
  const auto url_line = host_->wait_line("@link url=", 90s);
  ASSERT_TRUE(url_line) << transcripts();
  const std::string url = url_line->substr(10);
  if (road.offer == Offer::kCode) {
    EXPECT_TRUE(host_->has_line("[link] invite code ready on " + server)) << transcripts();
    const auto code = normalize_code(url);
    ASSERT_TRUE(code) << url;
    EXPECT_EQ(url, pretty_code(*code));
  } else {
    ASSERT_TRUE(url.starts_with("https://" + kTunnelName + "/#k=")) << url;
    EXPECT_EQ(url.find("&r=") != std::string::npos, road.offer == Offer::kTunnelAndRoom) << url;
    if (road.offer == Offer::kTunnelAndRoom) {
      EXPECT_TRUE(url.ends_with("&s=" + server)) << url;
    }
  }

  // The player opens its route (the relay first when the offer names one) and waits for the
  // owner's answer.
  start_player(url);
  ASSERT_TRUE(player_->wait_line("@linking", 60s)) << transcripts();
  if (road.offer == Offer::kTunnelAndRoom) {
    const auto refused = player_->wait_line("Relay: ", 60s);
    ASSERT_TRUE(refused) << transcripts();
    EXPECT_EQ(*refused, "Relay: the relay server " + server + " did not let us in");
  }
  const auto route = player_->wait_line("@route", 90s);
  ASSERT_TRUE(route) << transcripts();
  EXPECT_EQ(*route, tunnel ? "@route cloudflare" : "@route relay=" + server);
  const auto request = host_->wait_line("@request ", 60s);
  ASSERT_TRUE(request) << transcripts();
  EXPECT_EQ(field(*request, "net"), "1") << *request;
  EXPECT_TRUE(player_->wait_line("@waiting", 30s)) << transcripts();
  host_->command("accept " + field(*request, "token"));
  ASSERT_TRUE(player_->wait_line("@connected ", 60s)) << transcripts();
  const auto guest = host_->wait_line("@guest ", 30s);
  ASSERT_TRUE(guest) << transcripts();
  EXPECT_EQ(field(*guest, "net"), "1") << *guest;

  // The host's picture in the player's window.
  std::uint64_t window = 0;
  ASSERT_TRUE(test::eventually([&] { return (window = screen_->player_window()) != 0; }, 60s))
      << transcripts();
  EXPECT_TRUE(test::eventually([&] { return screen_->shows_quads(window); }, 60s))
      << "the player window does not show the painter's colours\n"
      << transcripts();

  if (road.lossy) {
    // Only now: a lost pairing request or answer is not sent again, which would fail the start.
    relay_->process().write("loss 0.05");
    ASSERT_TRUE(relay_->process().wait_line("set loss")) << relay_->process().transcript();
    EXPECT_TRUE(test::eventually([&] { return screen_->repaired(window) > 0; }, 60s))
        << "no repaired frames: " << screen_->title(window);
    EXPECT_TRUE(test::eventually([&] { return screen_->shows_quads(window); }, 30s))
        << "the picture did not survive the loss";
  }

  // Switching the link off ends the tunnel, and with it the player's route.
  if (tunnel) {
    host_->command("link off");
    ASSERT_TRUE(host_->wait_line("@link state=off")) << transcripts();
    EXPECT_TRUE(player_->wait_line("@link closed", 30s)) << transcripts();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, LinkSession,
    ::testing::Values(Road{"InviteCodeOnTheRelay", {}, Offer::kCode, false},
                      Road{"InviteCodeOnARelayLosingFivePercent", {}, Offer::kCode, true},
                      Road{"TunnelWhenTheRelayRefusesTheHost", {"--refuse"}, Offer::kTunnel, false},
                      Road{"TunnelWhenTheRelayRefusesThePlayer",
                           {"--refuse-rooms", "1", "--refuse-joins"},
                           Offer::kTunnelAndRoom,
                           false}),
    [](const ::testing::TestParamInfo<Road>& road) { return std::string(road.param.name); });

// A device that has played the host on the local network keeps that key and pairs through the
// link with the invite code each time it comes: one live code lets it in again and again, each
// time once the owner accepts.
class LinkSessionAgain : public LinkSession {};

TEST_P(LinkSessionAgain, ADeviceWithALocalKeyJoinsTwiceWithOneCode) {
  start_host();
  if (HasFatalFailure()) return;
  std::uint64_t host_id = 0;
  std::ifstream(home_.dir() / "host_id.txt") >> host_id;
  ASSERT_NE(host_id, 0u);
  const auto player_home = home_.root() / "player";
  std::filesystem::create_directories(player_home);
  std::ofstream(player_home / "hosts.txt")
      << host_id << " " << std::string(64, '7') << "\n";  // the local network's key

  host_->command("link new");
  const auto url_line = host_->wait_line("@link url=", 90s);
  ASSERT_TRUE(url_line) << transcripts();
  const std::string code = url_line->substr(10);

  std::string token;
  for (int join = 0; join < 2; ++join) {
    SCOPED_TRACE(join);
    host_->mark();
    start_player(code);
    const auto request = host_->wait_line("@request ", 60s);
    ASSERT_TRUE(request) << transcripts();
    token = field(*request, "token");
    EXPECT_TRUE(player_->wait_line("@waiting", 30s)) << transcripts();
    host_->command("accept " + token);
    ASSERT_TRUE(player_->wait_line("@connected ", 60s)) << transcripts();
    ASSERT_TRUE(host_->wait_line("@guest token=" + token, 30s)) << transcripts();
    // The player goes; the host lets it go before it comes again.
    player_->terminate(30s);
    ASSERT_TRUE(host_->wait_line("@left ", 60s)) << transcripts();
  }
  EXPECT_EQ(host_->count_prefix("[host] device " + token + " paired through the link"), 2)
      << transcripts();
  std::ifstream kept(player_home / "hosts.txt");
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, std::to_string(host_id) + " " + std::string(64, '7'));
}

INSTANTIATE_TEST_SUITE_P(Roads, LinkSessionAgain,
                         ::testing::Values(Road{"InviteCodeOnTheRelay", {}, Offer::kCode, false}),
                         [](const ::testing::TestParamInfo<Road>& road) {
                           return std::string(road.param.name);
                         });

// A second device that pairs through the link under the token of a device that plays is another
// device, not that one coming back: it waits for the owner while the first plays on; declined, it
// changes nothing; accepted, it takes the first one's place. Each has a screen of its own.
class LinkSessionSecondDevice : public LinkSession {
 protected:
  void SetUp() override {
    LinkSession::SetUp();
    if (HasFatalFailure()) return;
    second_screen_ = std::make_unique<test::PlayerScreen>();
    ASSERT_FALSE(second_screen_->display().empty())
        << "the second player's virtual display did not start";
  }

  std::string transcripts() {
    std::string all = LinkSession::transcripts();
    if (second_) all += "--- second player ---\n" + second_->transcript();
    return all;
  }

  std::unique_ptr<test::PlayerScreen> second_screen_;
  std::unique_ptr<test::LineProcess> second_;
};

TEST_P(LinkSessionSecondDevice, WithThePlayingDevicesTokenWaitsAndTakesItsPlaceOnlyWhenAccepted) {
  start_host();
  if (HasFatalFailure()) return;
  host_->command("link new");
  const auto url_line = host_->wait_line("@link url=", 90s);
  ASSERT_TRUE(url_line) << transcripts();
  const std::string code = url_line->substr(10);

  // The first device is let in and shows the picture. It may not end itself before the test is
  // over: its ending is what the last step looks at.
  const auto first_home = home_.root() / "player";
  player_ = launch_player(code, first_home, *screen_, "name=phone\n", 600);
  auto request = host_->wait_line("@request ", 60s);
  ASSERT_TRUE(request) << transcripts();
  const std::string token = field(*request, "token");
  ASSERT_TRUE(player_->wait_line("@waiting", 30s)) << transcripts();
  host_->command("accept " + token);
  ASSERT_TRUE(player_->wait_line("@connected ", 60s)) << transcripts();
  const auto guest = host_->wait_line("@guest token=" + token + " ", 30s);
  ASSERT_TRUE(guest) << transcripts();
  const std::string ip = field(*guest, "ip");
  std::uint64_t window = 0;
  ASSERT_TRUE(test::eventually([&] { return (window = screen_->player_window()) != 0; }, 60s))
      << transcripts();
  ASSERT_TRUE(test::eventually([&] { return screen_->shows_quads(window); }, 60s))
      << "the first player's window does not show the painter's colours\n"
      << transcripts();
  const std::string paired = "[host] device " + token + " paired through the link";
  EXPECT_EQ(host_->count_prefix(paired), 1) << transcripts();

  // The second device: a configuration folder of its own with the first one's token.
  const auto second_home = home_.root() / "second";
  std::filesystem::create_directories(second_home);
  std::filesystem::copy_file(first_home / "client_token.txt", second_home / "client_token.txt");
  std::string copied;
  std::ifstream(second_home / "client_token.txt") >> copied;
  ASSERT_EQ(copied, token);

  // The first device plays on: the host ends no session and the player still gets its stream.
  const auto first_plays_on = [&] {
    EXPECT_EQ(host_->count_prefix("@left "), 0) << transcripts();
    player_->mark();
    EXPECT_TRUE(player_->wait_line("@stats ", 30s)) << transcripts();
    EXPECT_FALSE(player_->wait_exit(0s)) << transcripts();
  };

  // It pairs with the code and waits for the owner, who is asked about it.
  host_->mark();
  second_ = launch_player(code, second_home, *second_screen_, "name=tablet\n");
  request = host_->wait_line("@request ", 60s);
  ASSERT_TRUE(request) << transcripts();
  EXPECT_EQ(field(*request, "token"), token) << *request;
  EXPECT_EQ(field(*request, "net"), "1") << *request;
  EXPECT_EQ(field(*request, "name"), "tablet") << *request;
  ASSERT_TRUE(second_->wait_line("@waiting", 30s)) << transcripts();
  first_plays_on();

  // Declined, it ends so; the first device and its key stay.
  host_->command("deny " + token);
  EXPECT_EQ(second_->wait_exit(60s), 1) << transcripts();
  EXPECT_TRUE(second_->errors().ends_with("NYRO: the PC owner declined\n")) << transcripts();
  EXPECT_FALSE(second_->has_line("@connected ")) << transcripts();
  first_plays_on();
  EXPECT_EQ(host_->count_prefix(paired), 1) << transcripts();
  EXPECT_TRUE(test::eventually([&] { return screen_->shows_quads(window); }, 30s))
      << "the first player's window lost the picture\n"
      << transcripts();

  // It comes again and is asked about again; accepted, it takes the first device's place.
  host_->mark();
  second_ = launch_player(code, second_home, *second_screen_, "name=tablet\n");
  request = host_->wait_line("@request ", 60s);
  ASSERT_TRUE(request) << transcripts();
  EXPECT_EQ(field(*request, "token"), token) << *request;
  EXPECT_EQ(field(*request, "name"), "tablet") << *request;
  ASSERT_TRUE(second_->wait_line("@waiting", 30s)) << transcripts();
  first_plays_on();
  host_->command("accept " + token);
  ASSERT_TRUE(second_->wait_line("@connected ", 60s)) << transcripts();
  EXPECT_TRUE(host_->wait_line("[host] phone (" + ip + ") left (replaced by a new device)", 30s))
      << transcripts();
  EXPECT_TRUE(host_->wait_line("@left token=" + token, 30s)) << transcripts();
  const auto second_guest = host_->wait_line("@guest token=" + token + " ", 30s);
  ASSERT_TRUE(second_guest) << transcripts();
  EXPECT_EQ(field(*second_guest, "net"), "1") << *second_guest;
  EXPECT_EQ(field(*second_guest, "name"), "tablet") << *second_guest;
  EXPECT_EQ(host_->count_prefix(paired), 2) << transcripts();

  // The first player is told its session is over and ends as after any goodbye of the host's.
  EXPECT_EQ(player_->wait_exit(60s), 0) << transcripts();
  EXPECT_NE(player_->errors().find("NYRO: the PC ended the session\n"), std::string::npos)
      << transcripts();
  std::uint64_t second_window = 0;
  ASSERT_TRUE(
      test::eventually([&] { return (second_window = second_screen_->player_window()) != 0; }, 60s))
      << transcripts();
  EXPECT_TRUE(test::eventually([&] { return second_screen_->shows_quads(second_window); }, 60s))
      << "the second player's window does not show the painter's colours\n"
      << transcripts();
}

INSTANTIATE_TEST_SUITE_P(Roads, LinkSessionSecondDevice,
                         ::testing::Values(Road{"InviteCodeOnTheRelay", {}, Offer::kCode, false}),
                         [](const ::testing::TestParamInfo<Road>& road) {
                           return std::string(road.param.name);
                         });

}  // namespace
}  // namespace nyro::link
