// The quick tunnel's parts: finding and starting cloudflared (the fake one of the fixtures),
// reading its log, and the DNS wait against the fixture responder.
#include "link/tunnel.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "link/bridge.h"
#include "link/udp_peer.h"
#include "support/eventually.h"
#include "support/line_process.h"
#include "support/recording_output.h"
#include "support/temp_home.h"

namespace nyro::link {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The fixture folder holds the fake cloudflared script and dns_responder.py; NYRO_SOURCE_DIR must
// expand to a string literal, since it is joined to the suffix at compile time.
const fs::path kTunnelFixtures = NYRO_SOURCE_DIR "/tests/link/fixtures";

// Descriptors of this process that a child would inherit (some may come from whoever started
// the test); each as "number:target", as the fake cloudflared reports them.
std::string inheritable_descriptors() {
  // Only descriptors above 2 whose close-on-exec flag is clear are kept, because those are the
  // ones an exec'd child would still hold; stdin, stdout and stderr are left out.
  std::vector<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // Each entry's file name under /proc/self/fd is the descriptor number itself.
    const int fd = std::stoi(entry.path().filename().string());
    // F_GETFD returns -1 for a descriptor that has closed since it was listed; the flags >= 0
    // check drops such entries.
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC)) fds.push_back(fd);
  }
  // Sorting gives a fixed order, whatever order the directory listing returns.
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (int fd : fds) {
    std::error_code ec;
    // With an error_code, a failed readlink does not throw; it leaves the target empty, and the
    // entry then reads as "fd:".
    const auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    // Entries are joined by single spaces with none in front, e.g. descriptors 5 and 9 give
    // "5:<target> 9:<target>".
    text += (text.empty() ? "" : " ") + std::to_string(fd) + ":" + target.string();
  }
  return text;
}

// The files written by ofstream carry no execute bit, yet b's is found. So a regular file named
// cloudflared is enough, and a folder of that name is passed over. In "/nonexistent::a:b" the
// missing folder and the empty entry do not end the search before b. Once exe holds the file, it
// wins over every PATH entry.
TEST(Cloudflared, IsFoundBesideTheExecutableThenOnPath) {
  test::TempHome home;
  const auto exe = home.root() / "exe", a = home.root() / "a", b = home.root() / "b";
  for (const auto& d : {exe, a, b}) fs::create_directories(d);
  fs::create_directories(a / "cloudflared");  // a folder does not count
  std::ofstream(b / "cloudflared") << "#!/bin/sh\n";
  const std::string path = "/nonexistent::" + a.string() + ":" + b.string();
  EXPECT_EQ(find_cloudflared(exe, path), b / "cloudflared");
  std::ofstream(exe / "cloudflared") << "#!/bin/sh\n";
  EXPECT_EQ(find_cloudflared(exe, path), exe / "cloudflared");
  // With no file beside the executable and none on PATH, including an empty PATH, the result is
  // nullopt.
  EXPECT_EQ(find_cloudflared(home.root() / "none", a.string()), std::nullopt);
  EXPECT_EQ(find_cloudflared(home.root() / "none", ""), std::nullopt);
}

TEST(Cloudflared, LogLinesGiveTheLocationAndTheQuickTunnelAddress) {
  struct Case {
    std::string line;
    std::optional<std::string> location, address;
  } cases[] = {
      {"INF Registered tunnel connection connIndex=0 location=ams08 protocol=quic", "ams08",
       std::nullopt},
      {"location=", "", std::nullopt},
      {"location=fra-5", "fra", std::nullopt},
      {"INF |  https://quiet-fox-1.trycloudflare.com   |", std::nullopt,
       "https://quiet-fox-1.trycloudflare.com"},
      {"see https://a.trycloudflare.com/|x", std::nullopt, std::nullopt},  // ends in "/"
      {"see https://a.trycloudflare.com|x", std::nullopt, "https://a.trycloudflare.com"},
      {"https://example.com", std::nullopt, std::nullopt},
      {"https://trycloudflare.com", std::nullopt, std::nullopt},
      {"https://x.trycloudflare.com.evil.example", std::nullopt, std::nullopt},
      {"https://x.trycloudflare.com?q", std::nullopt, "https://x.trycloudflare.com"},
      {"Requesting new quick Tunnel on trycloudflare.com...", std::nullopt, std::nullopt},
  };
  // Both parsers see every line; streaming the line names the failing case.
  for (const auto& c : cases) {
    EXPECT_EQ(tunnel_location(c.line), c.location) << c.line;
    EXPECT_EQ(tunnel_address(c.line), c.address) << c.line;
  }
}

TEST(Cloudflared, StartsWithNoInheritedDescriptorsAndIsKilledWhenDropped) {
  test::TempHome home;
  // Open sockets of every kind this library makes, so an inherited one would show.
  test::UdpPeer udp;
  // Port 0 lets the bridge take any free port. Together with the UDP peer, the process now holds
  // library sockets before the child starts, so a socket that stayed inheritable would show in the
  // report.
  BridgeOptions options;
  options.port = 0;
  auto bridge = Bridge::start(options);
  ASSERT_TRUE(bridge);
  const auto report = home.root() / "report";
  // The fake cloudflared writes its arguments and inherited descriptors to the file this variable
  // names; a child started afterwards gets the variable through its environment.
  setenv("FAKE_CF_REPORT", report.c_str(), 1);
  // Taken before start, so the expected report holds only what was already inheritable; anything
  // start itself left open to the child would make the report differ.
  const std::string inheritable = inheritable_descriptors();
  // start fills err, and start_tunnel_reader is then given the same descriptor to read the child's
  // log from.
  int err = -1;
  test::LockedRecordingOutput lines;  // written by the reader thread, which the child owns
  auto child =
      TunnelProcess::start(kTunnelFixtures / "cloudflared",
                           {"tunnel", "--no-autoupdate", "--url", "http://127.0.0.1:47812"}, err);
  ASSERT_TRUE(child) << child.error();
  // Shared because the reader thread and this test both hold the channel; the reader sends each
  // quick-tunnel address it finds on it.
  auto address = std::make_shared<Channel<std::string>>();
  // Handing the reader to the child ties its life to the process, which is what the later check on
  // the channel relies on.
  child->keep_reader(start_tunnel_reader(err, address, lines));
  EXPECT_EQ(address->recv_for(30s), "https://nyro-test-tunnel.trycloudflare.com");
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  // The report must match exactly: the argument list as passed, then the same descriptor set
  // recorded before start.
  EXPECT_EQ(text.str(),
            "args tunnel --no-autoupdate --url http://127.0.0.1:47812\nfds " + inheritable + "\n");
  // The edge's location comes after the address in cloudflared's log.
  const std::vector<std::string> location = {"[link] Cloudflare location: ams08",
                                             "@link edge=ams08"};
  // std::search matches only when the two expected lines appear next to each other and in this
  // order.
  auto says_location = [&] {
    const auto printed = lines.lines();
    return std::search(printed.begin(), printed.end(), location.begin(), location.end()) !=
           printed.end();
  };
  // Polled rather than checked once, since the location line is logged after the address that
  // recv_for already returned.
  EXPECT_TRUE(test::eventually(says_location));
  const pid_t pid = child->pid();
  child = Result<TunnelProcess>(TunnelProcess());  // dropped: killed and waited for
  // Signal 0 only tests whether the pid exists; it fails once the child has been killed and
  // reaped.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_FALSE(address->recv_for(30s));  // the reader ends with the process
  for (const auto& line : lines.lines())
    EXPECT_EQ(line.find("fra05"), std::string::npos) << line;  // only the first location
  // Cleared so later tests in this binary do not start children that write a report.
  unsetenv("FAKE_CF_REPORT");
}

TEST(Cloudflared, AProgramThatCannotStartIsReported) {
  int err = -1;
  auto child = TunnelProcess::start("/nonexistent/cloudflared", {}, err);
  // start reports a failed exec as the system's error text, here the one for ENOENT.
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(DnsWait, QueriesAndAnswers) {
  // Expected layout: id 0x1234, flags 0x0100, one question and no other records. Then each label
  // carries a length byte (1 'a', 2 'b' 'c') and a zero byte closes the name. Type 1 and class 1
  // follow.
  const auto q = dns_query(0x1234, "a.bc");
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, (std::vector<std::uint8_t>{0x12, 0x34, 1,   0, 0,   1,   0, 0, 0, 0, 0,
                                           0,    1,    'a', 2, 'b', 'c', 0, 0, 1, 0, 1}));
  // An empty label between two dots, or a label over 63 bytes, makes dns_query return nothing.
  EXPECT_FALSE(dns_query(1, "a..b"));
  EXPECT_FALSE(dns_query(1, std::string(64, 'x') + ".com"));
  // The 12-byte header has id 0x1234, flags 0x8180 (a response with result code 0), one question
  // and one answer, plus one more byte so the reply is longer than a bare header.
  std::vector<std::uint8_t> reply = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_TRUE(dns_answered(0x1234, reply));
  EXPECT_FALSE(dns_answered(0x1235, reply));
  // A low nibble of 3 in byte 3 sets the result code to 3, which counts as not answered even with
  // an answer count of 1.
  reply[3] = 0x83;  // NXDOMAIN
  EXPECT_FALSE(dns_answered(0x1234, reply));
  reply[3] = 0x80;
  reply[7] = 0;  // no answer
  EXPECT_FALSE(dns_answered(0x1234, reply));
  reply.resize(12);
  // The answer count is set back to 1, so the only fault left is that nothing follows the 12-byte
  // header.
  reply[7] = 1;
  EXPECT_FALSE(dns_answered(0x1234, reply));  // header only
}

TEST(DnsWait, WaitsUntilTheNameResolves) {
  // The responder prints "port N" once it listens and counts each query it gets, which wait_count
  // reads back.
  test::LineProcess dns({"/usr/bin/python3", (kTunnelFixtures / "dns_responder.py").string(),
                         "late.trycloudflare.com", "--after", "2"});
  auto port = dns.wait_line("port ");
  ASSERT_TRUE(port);
  DnsWait wait;
  // substr(5) drops the "port " prefix before the number is parsed.
  wait.resolver = test::loopback(static_cast<std::uint16_t>(std::stoi(port->substr(5))));
  // Short pauses keep the test quick; total is the overall limit for one wait_for_dns call.
  wait.first_pause = 10ms;
  wait.retry_pause = 50ms;
  wait.total = 30s;
  EXPECT_TRUE(wait_for_dns("https://late.trycloudflare.com", wait));
  // Exactly three queries for the name: once the name resolves, wait_for_dns stops asking.
  EXPECT_EQ(dns.wait_count("query late.trycloudflare.com", 3), 3);

  wait.total = 500ms;  // a name that never resolves gives up when the time is up
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_for_dns("https://never.trycloudflare.com", wait));
  // The elapsed check shows the wait does not give up before total; with 50 ms retries, at least
  // two queries reach the responder in that time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_GE(dns.wait_count("query never.trycloudflare.com", 2), 2);
}

}  // namespace
}  // namespace nyro::link
