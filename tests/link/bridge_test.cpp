// The bridge on a free port in front of a host port played by the test.
#include "link/bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/udp_peer.h"
#include "link/ws_client.h"
#include "support/process.h"

namespace nyro::link {
namespace {

using namespace std::chrono_literals;
using test::Bytes;

// A raw TCP connection to the bridge.
class Raw {
 public:
  explicit Raw(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const auto to = test::loopback(port);
    connected_ = ::connect(fd_, to.raw(), to.length()) == 0;
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Raw() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(std::string_view text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // Everything until the other side closes (or 30 s pass).
  std::string read_all() {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) all.append(buf, n);
    return all;
  }

 private:
  int fd_;
  bool connected_ = false;
};

class BridgeTest : public ::testing::Test {
 protected:
  void start(BridgeOptions options = {}) {
    options.port = 0;
    options.host_port = host_.port();
    auto made = Bridge::start(options);
    ASSERT_TRUE(made) << made.error();
    bridge_ = std::move(*made);
  }

  test::UdpPeer host_;
  std::unique_ptr<Bridge> bridge_;
};

TEST(InvitePage, IsTheFixedPageWithItsExactHeader) {
  EXPECT_EQ(invite_page().size(), 891u);
  EXPECT_TRUE(invite_page().starts_with("<!doctype html><html lang=\"ar\" dir=\"rtl\">"));
  EXPECT_NE(invite_page().find("<title>NYRO</title>\n<style>"), std::string_view::npos);
  EXPECT_NE(invite_page().find("</head>\n<body>"), std::string_view::npos);
  EXPECT_NE(invite_page().find("<p>صديقك يدعوك تلعب معه.</p>"), std::string_view::npos);
  EXPECT_EQ(invite_page_response(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
            "891\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: "
            "close\r\n\r\n" +
                std::string(invite_page()));
}

TEST(InvitePage, OnlyAGetOfNyroWithAnUpgradeIsABridge) {
  struct Case {
    const char* request;
    bool bridge;
  } cases[] = {
      {"GET /nyro HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", true},
      {"GET /NYRO HTTP/1.1\r\nHost: x\r\nUpgrade: WebSocket\r\n\r\n", true},
      {"get /nyro http/1.1\r\nupgrade: websocket\r\n", true},
      {"GET /nyro HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {"GET /nyro/ HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", false},
      {"GET /nyro?x=1 HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", false},
      {"POST /nyro HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", false},
      {"GET /nyro HTTP/1.1\r\nUpgrade:websocket\r\n\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_bridge_request(c.request), c.bridge) << c.request;
}

TEST_F(BridgeTest, BrowsersGetTheInvitePage) {
  start();
  for (const char* request :
       {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET /nyro HTTP/1.1\r\nHost: a\r\n\r\n", "garbage"}) {
    Raw raw(bridge_->port());
    raw.send(request);
    EXPECT_EQ(raw.read_all(), invite_page_response()) << request;
  }
  // curl checks the length against the body it gets.
  auto curl = test::run_process({"/usr/bin/curl", "-sS", "-D", "-", "--max-time", "30",
                                 "http://127.0.0.1:" + std::to_string(bridge_->port()) + "/"});
  ASSERT_EQ(curl.exit_code, 0) << curl.err;
  EXPECT_NE(curl.out.find("Content-Length: 891\r\n"), std::string::npos);
  EXPECT_TRUE(curl.out.ends_with(std::string(invite_page()))) << curl.out;
}

TEST_F(BridgeTest, CarriesDatagramsBothWaysFrom127002) {
  start();
  test::WsClient player(bridge_->port(), "/NYRO");
  ASSERT_TRUE(player.ok()) << player.error();
  ASSERT_TRUE(player.send(test::bytes("hello host")));
  auto got = host_.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, test::bytes("hello host"));
  EXPECT_EQ(got->from.ip_text(), "127.0.0.2");
  for (int i = 0; i < 50; ++i) host_.send({static_cast<std::uint8_t>(i)}, got->from);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(player.receive(), (Bytes{static_cast<std::uint8_t>(i)}));

  // The bridge's socket hears the host port only.
  test::UdpPeer stranger;
  stranger.send(test::bytes("not the host"), got->from);
  host_.send(test::bytes("host"), got->from);
  EXPECT_EQ(player.receive(), test::bytes("host"));

  // A second player gets a port of its own.
  test::WsClient second(bridge_->port());
  ASSERT_TRUE(second.ok());
  second.send(test::bytes("two"));
  auto got2 = host_.receive();
  ASSERT_TRUE(got2);
  EXPECT_NE(got2->from, got->from);
}

TEST_F(BridgeTest, ServesSixWebSocketsAtOnce) {
  start();
  std::vector<std::unique_ptr<test::WsClient>> players;
  for (int i = 0; i < 6; ++i) {
    players.push_back(std::make_unique<test::WsClient>(bridge_->port()));
    ASSERT_TRUE(players.back()->ok()) << i;
  }
  test::WsClient seventh(bridge_->port());
  EXPECT_FALSE(seventh.ok());
  players[0]->close();
  players.erase(players.begin());
  // Once the bridge has let the first one go, a new one is accepted.
  const auto until = std::chrono::steady_clock::now() + 30s;
  std::unique_ptr<test::WsClient> next;
  do {
    next = std::make_unique<test::WsClient>(bridge_->port());
  } while (!next->ok() && std::chrono::steady_clock::now() < until);
  EXPECT_TRUE(next->ok());
}

TEST_F(BridgeTest, AnOversizedMessageClosesOnlyItsConnection) {
  start();
  test::WsClient big(bridge_->port()), small(bridge_->port());
  ASSERT_TRUE(big.ok() && small.ok());
  big.send(Bytes(60000, 1));  // a large datagram goes through
  auto got = host_.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data.size(), 60000u);
  big.send(Bytes(kMaxMessage + 1, 2));
  EXPECT_FALSE(big.receive());  // closed by the bridge
  ASSERT_TRUE(small.send(test::bytes("still here")));
  got = host_.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, test::bytes("still here"));
}

TEST_F(BridgeTest, ConnectionsThatSayNothingKeepNoPlayerOut) {
  BridgeOptions options;
  options.max_handlers = 4;
  options.request_line_timeout = 60s;  // they would hold on for long
  start(options);
  // Forty connections that say nothing, more than there are handlers.
  std::vector<std::unique_ptr<Raw>> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(std::make_unique<Raw>(bridge_->port()));
  // A player still gets through, and so does a browser.
  test::WsClient player(bridge_->port());
  ASSERT_TRUE(player.ok()) << player.error();
  ASSERT_TRUE(player.send(test::bytes("hello host")));
  auto got = host_.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, test::bytes("hello host"));
  Raw browser(bridge_->port());
  browser.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(browser.read_all(), invite_page_response());
  // The silent ones gave way, oldest first, closed without an answer (the few newest may
  // still wait).
  for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(silent[i]->read_all(), "") << i;
}

TEST_F(BridgeTest, AConnectionThatSendsNothingIsClosedUnansweredAfterAWhile) {
  BridgeOptions options;
  options.request_line_timeout = 200ms;
  start(options);
  Raw quiet(bridge_->port()), halfway(bridge_->port());
  halfway.send("GET /ny");
  EXPECT_EQ(quiet.read_all(), "");
  // Something that is no whole line by then is answered like any request not for the bridge.
  EXPECT_EQ(halfway.read_all(), invite_page_response());
}

TEST_F(BridgeTest, HandlersAreBoundedAndSilentPlayersDropped) {
  BridgeOptions options;
  options.max_handlers = 3;
  options.pump.idle = 500ms;
  start(options);
  {
    // Three players at work hold every handler; a fourth connection is closed at once.
    std::vector<std::unique_ptr<test::WsClient>> busy;
    for (int i = 0; i < 3; ++i) {
      busy.push_back(std::make_unique<test::WsClient>(bridge_->port()));
      ASSERT_TRUE(busy.back()->ok()) << busy.back()->error();
    }
    Raw over(bridge_->port());
    over.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(over.read_all(), "");
  }
  // Once they are gone, pages are served again.
  const auto until = std::chrono::steady_clock::now() + 30s;
  std::string page;
  while (page.empty() && std::chrono::steady_clock::now() < until) {
    Raw again(bridge_->port());
    again.send("GET / HTTP/1.1\r\n\r\n");
    page = again.read_all();
  }
  EXPECT_EQ(page, invite_page_response());
  // A player that only pings stays; one that says nothing is let go. The two need a handler
  // each, and those of the connections above may still be ending.
  std::unique_ptr<test::WsClient> pinging, silent;
  const auto both_until = std::chrono::steady_clock::now() + 30s;
  do {
    pinging = std::make_unique<test::WsClient>(bridge_->port());
    silent = std::make_unique<test::WsClient>(bridge_->port());
  } while (!(pinging->ok() && silent->ok()) && std::chrono::steady_clock::now() < both_until);
  ASSERT_TRUE(pinging->ok() && silent->ok()) << pinging->error() << " / " << silent->error();
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(options.pump.idle / 3);
    ASSERT_TRUE(pinging->ping());
  }
  EXPECT_FALSE(silent->receive());
  host_.send(test::bytes("x"), test::loopback(1));  // nothing for the pinging one yet
  ASSERT_TRUE(pinging->send(test::bytes("ping-er")));
  auto got = host_.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, test::bytes("ping-er"));
}

}  // namespace
}  // namespace nyro::link
