/*
 * Exercises the local UI server's HTTP layer at three levels: percent_decode and form on plain
 * strings, read_request fed by a scripted ByteSource in pieces of several sizes, and the running
 * server over real loopback sockets. ServerTest starts a server on a port the kernel picks. Its
 * router echoes method, path and body, and a shared flag turns each reply into a 403. exchange
 * connects, sends one request and reads until the server closes. Every socket wait is bounded by a
 * poll deadline, so a server that never answers fails the test instead of hanging it. The last
 * tests cover the client that asks a running instance, and the listener's bind error.
 */
#include "ui/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nyro::ui {
namespace {

// A valid %XX escape in either case becomes its byte, and '+' becomes a blank. A '%' not followed
// by two hex digits stays as typed, so "%%41" keeps the first '%' and decodes the second escape.
// The output must be valid UTF-8, so a decoded byte that starts no UTF-8 sequence comes out as
// U+FFFD.
TEST(PercentDecode, DecodesEscapesPlusAndLeavesBrokenEscapes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"%41", "A"},
      {"%e2%82%ac", "\xE2\x82\xAC"},  // the euro sign
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%ff", "\xEF\xBF\xBD"},  // a lone byte that is no UTF-8 becomes U+FFFD
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"%", "%"},
      {"a%2", "a%2"},
      {"%4g1", "%4g1"},
      {"a+b", "a b"},
      {"%2B", "+"},
      {"%0A", "\n"},
      {"%%41", "%A"},
      {"plain", "plain"},
      {"", ""},
  };
  // Streaming the input after the check makes a failure name its own case.
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// Pieces split on '&'. Empty pieces and pieces without '=' (such as "b") are dropped, while an
// empty key ("=x") is kept. Only the first '=' splits, so "k=v=w" keeps "v=w". Key and value are
// decoded after splitting, so an encoded "%3D" never splits. A repeated key keeps its last value.
TEST(FormBody, SplitsPiecesAndTheLastOfAKeyWins) {
  const struct {
    std::string body;
    Form expected;
  } cases[] = {
      {"a=1&a=2&b&=x&c=%41%2", {{"a", "2"}, {"", "x"}, {"c", "A%2"}}},
      {"", {}},
      {"&&&", {}},
      {"k=v=w", {{"k", "v=w"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"%3D=%26&x=", {{"=", "&"}, {"x", ""}}},
      {" k = v ", {{" k ", " v "}}},  // nothing is trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(form(c.body), c.expected) << c.body;
}

// Hands out a text in pieces of `step` bytes, then the end of the stream, or a read error
// when `fail_at_end` is set.
class TextSource final : public ByteSource {
 public:
  TextSource(std::string text, std::size_t step, bool fail_at_end)
      : text_(std::move(text)), step_(step), fail_at_end_(fail_at_end) {}
  // Hands out the smallest of the caller's room, the step and what is left. A step of 1 makes the
  // reader assemble every line byte by byte. Once everything is handed out, each further call
  // returns 0, or -1 when fail_at_end is set.
  long read(char* buffer, std::size_t size) override {
    if (pos_ == text_.size()) return fail_at_end_ ? -1 : 0;
    std::size_t n = std::min({size, step_, text_.size() - pos_});
    text_.copy(buffer, n, pos_);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string text_;
  std::size_t step_;
  bool fail_at_end_;
  // Offset of the next byte to hand out; it only grows, and equals text_.size() at the end.
  std::size_t pos_ = 0;
};

// The Host line that matches the port 47811 given to read_request below.
const std::string kHost = "Host: 127.0.0.1:47811\r\n";

// Builds count distinct lines "X-<i>: y" with CRLF, used to reach the limit on header lines.
std::string header_lines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "X-" + std::to_string(i) + ": y\r\n";
  return lines;
}

TEST(ReadRequest, JudgesEachRequestByItsHeadAndReadsItsBody) {
  const std::string body4096(4096, 'b');
  const struct {
    const char* what;
    std::string raw;
    Verdict verdict;
    // Defaults let cases that are not Serve stop at the verdict.
    std::string method = "", path = "", body = "";
    // Makes the source return -1 instead of 0 once its text is used up.
    bool fail_at_end = false;
    // Expected true only for Sec-Fetch-Site: cross-site; same-origin leaves it false.
    bool cross_site = false;
  } cases[] = {
      {"plain GET", "GET /api/state HTTP/1.1\r\n" + kHost + "\r\n", Verdict::Serve, "GET",
       "/api/state", ""},
      {"line feeds alone", "GET / HTTP/1.1\n" + std::string("Host: 127.0.0.1:47811\n\n"),
       Verdict::Serve, "GET", "/", ""},
      {"no Host", "GET /api/state HTTP/1.1\r\n\r\n", Verdict::Forbidden},
      {"Host without port", "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       Verdict::Forbidden},
      {"localhost", "GET / HTTP/1.1\r\nHost: localhost:47811\r\n\r\n", Verdict::Forbidden},
      {"name in any case, value trimmed", "GET / HTTP/1.1\r\nhOST:   127.0.0.1:47811  \r\n\r\n",
       Verdict::Serve, "GET", "/", ""},
      {"blank before the colon", "GET / HTTP/1.1\r\nHost : 127.0.0.1:47811\r\n\r\n",
       Verdict::Forbidden},
      {"later Host wins (bad)", "GET / HTTP/1.1\r\n" + kHost + "Host: evil:47811\r\n\r\n",
       Verdict::Forbidden},
      {"later Host wins (good)", "GET / HTTP/1.1\r\nHost: evil\r\n" + kHost + "\r\n",
       Verdict::Serve, "GET", "/", ""},
      {"foreign Origin on a GET", "GET / HTTP/1.1\r\n" + kHost + "Origin: http://evil\r\n\r\n",
       Verdict::Serve, "GET", "/", ""},
      {"foreign Origin on a POST",
       "POST /api/show HTTP/1.1\r\n" + kHost + "Origin: http://evil\r\n\r\n", Verdict::Forbidden},
      {"Origin of another port",
       "POST /api/show HTTP/1.1\r\n" + kHost + "Origin: http://127.0.0.1:47812\r\n\r\n",
       Verdict::Forbidden},
      {"own Origin on a POST",
       "POST /api/show HTTP/1.1\r\n" + kHost + "Origin: http://127.0.0.1:47811\r\n\r\n",
       Verdict::Serve, "POST", "/api/show", ""},
      {"POST without Origin",
       "POST /api/offer HTTP/1.1\r\n" + kHost + "Content-LENGTH: 6\r\n\r\ncode=x", Verdict::Serve,
       "POST", "/api/offer", "code=x"},
      {"lower-case post is no POST", "post / HTTP/1.1\r\n" + kHost + "Origin: http://evil\r\n\r\n",
       Verdict::Serve, "post", "/", ""},
      {"4096-byte body", "POST /a HTTP/1.1\r\n" + kHost + "Content-Length: 4096\r\n\r\n" + body4096,
       Verdict::Serve, "POST", "/a", body4096},
      {"4097-byte body", "POST /a HTTP/1.1\r\n" + kHost + "Content-Length: 4097\r\n\r\n",
       Verdict::Forbidden},
      {"length with plus", "POST /a HTTP/1.1\r\n" + kHost + "Content-Length: +2\r\n\r\nhi",
       Verdict::Serve, "POST", "/a", "hi"},
      {"length not a number", "POST /a HTTP/1.1\r\n" + kHost + "Content-Length: abc\r\n\r\nhi",
       Verdict::Serve, "POST", "/a", ""},
      {"length overflowing",
       "POST /a HTTP/1.1\r\n" + kHost + "Content-Length: 99999999999999999999999\r\n\r\n",
       Verdict::Serve, "POST", "/a", ""},
      {"body shorter than its length",
       "POST /a HTTP/1.1\r\n" + kHost + "Content-Length: 10\r\n\r\nabc", Verdict::Drop},
      {"body cut by a failing read",
       "POST /a HTTP/1.1\r\n" + kHost + "Content-Length: 10\r\n\r\nabc", Verdict::Drop, "", "", "",
       true},
      {"broken UTF-8 body", "POST /a HTTP/1.1\r\n" + kHost + "Content-Length: 2\r\n\r\na\xff",
       Verdict::Serve, "POST", "/a", "a\xEF\xBF\xBD"},
      {"target never split", "GET /api/state?t=1 HTTP/1.1\r\n" + kHost + "\r\n", Verdict::Serve,
       "GET", "/api/state?t=1", ""},
      {"runs of blanks", "GET \t /x   HTTP/1.1\r\n" + kHost + "\r\n", Verdict::Serve, "GET", "/x",
       ""},
      {"missing words", "GET\r\n" + kHost + "\r\n", Verdict::Serve, "GET", "", ""},
      {"read error on the request line", "GET / HTTP/1.1", Verdict::Drop, "", "", "", true},
      {"head cut by a read error is judged as read", "GET / HTTP/1.1\r\n" + kHost, Verdict::Serve,
       "GET", "/", "", true},
      {"lines without a colon are ignored", "GET / HTTP/1.1\r\nnonsense\r\n" + kHost + "\r\n",
       Verdict::Serve, "GET", "/", ""},
      {"blank line ends the head", "GET / HTTP/1.1\r\n \t \r\n" + kHost + "\r\n",
       Verdict::Forbidden},
      {"8 KiB header line",
       "GET / HTTP/1.1\r\n" + kHost + "X: " + std::string(8189, 'v') + "\r\n\r\n", Verdict::Serve,
       "GET", "/", ""},
      {"longer header line",
       "GET / HTTP/1.1\r\n" + kHost + "X: " + std::string(8190, 'v') + "\r\n\r\n",
       Verdict::Forbidden},
      {"9 KiB header line without end", "GET / HTTP/1.1\r\n" + kHost + std::string(9216, 'v'),
       Verdict::Forbidden},
      {"9 KiB request line", "GET /" + std::string(9216, 'p') + " HTTP/1.1\r\n" + kHost + "\r\n",
       Verdict::Forbidden},
      {"100 header lines", "GET / HTTP/1.1\r\n" + kHost + header_lines(99) + "\r\n", Verdict::Serve,
       "GET", "/", ""},
      {"101 header lines", "GET / HTTP/1.1\r\n" + kHost + header_lines(100) + "\r\n",
       Verdict::Forbidden},
      {"cross-site fetch",
       "GET /api/state HTTP/1.1\r\n" + kHost + "Sec-Fetch-Site: cross-site\r\n\r\n", Verdict::Serve,
       "GET", "/api/state", "", false, true},
      {"same-origin fetch",
       "GET /api/state HTTP/1.1\r\n" + kHost + "Sec-Fetch-Site: same-origin\r\n\r\n",
       Verdict::Serve, "GET", "/api/state", "", false, false},
  };
  for (const auto& c : cases) {
    // Pieces of 1, 7 and 1 MiB bytes split each line, the blank line and the body at every
    // possible point, and each must give the result of a single read.
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      TextSource source(c.raw, step, c.fail_at_end);
      // 47811 is the port kHost names, so only Host lines carrying it pass.
      ReadResult got = read_request(source, 47811);
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(step));
      EXPECT_EQ(got.verdict, c.verdict);
      // Request fields mean nothing unless the verdict is Serve.
      if (c.verdict != Verdict::Serve) continue;
      EXPECT_EQ(got.request.method, c.method);
      EXPECT_EQ(got.request.path, c.path);
      EXPECT_EQ(got.request.body, c.body);
      EXPECT_EQ(got.request.cross_site, c.cross_site);
    }
  }
}

TEST(Respond, WritingToAClientThatLeftDoesNotRaiseSigpipe) {
  // This test process does not ignore SIGPIPE: a write that raised it would end the run.
  int ends[2];
  // The peer end is closed at once, so ours is a stream socket whose reader has gone.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  Fd ours(ends[0]);
  close(ends[1]);
  // Writing to a stream socket whose peer has closed fails with EPIPE and raises SIGPIPE unless it
  // is suppressed. The test passes by still running afterwards.
  respond(ours.get(), "200 OK", "text/plain", std::string(1 << 20, 'b'));
  SUCCEED();
}

// --- Over real connections --------------------------------------------------------------------

std::uint16_t port_of(const Fd& listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // Reads back the port the kernel bound, which is how a listener made with port 0 gets a usable
  // number.
  getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

Fd connect_to(std::uint16_t port) {
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect is recorded by EXPECT_EQ without stopping the test; the descriptor is
  // returned either way.
  EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Everything the server sends until it closes, or until `bound` passes; nothing more than
// that when it never closes.
std::string read_all(int fd, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  std::string out;
  // One deadline for the whole read: each poll waits only for what is left, so a server that
  // dribbles bytes cannot stretch the wait past bound.
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd p{fd, POLLIN, 0};
    // A poll that times out or fails ends the read with what has arrived so far.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // recv returning 0 means the server closed, and below 0 an error; both end the read.
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

void send_text(int fd, const std::string& text) {
  // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE. ASSERT_EQ only returns from
  // this helper, so a caller goes on after a short send.
  ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// A server on a free loopback port whose router echoes the request.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the kernel pick a free port. port_of then reads it back, so the Host line and
    // start_server get the real number.
    auto listener = listen_local(0);
    ASSERT_TRUE(listener) << listener.error();
    port_ = port_of(*listener);
    host_ = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    auto started =
        start_server(std::move(listener).value(), port_, [refuse = refuse_](const Request& r) {
          return reply(*refuse ? "403 Forbidden" : "200 OK", "text/plain",
                       r.method + " " + r.path + " " + r.body);
        });
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(started).value();
  }

  // Each call opens a fresh connection. The answer is whatever arrives before the server closes or
  // 30 seconds pass.
  std::string exchange(const std::string& request) {
    Fd fd = connect_to(port_);
    send_text(fd.get(), request);
    return read_all(fd.get());
  }

  std::uint16_t port_ = 0;
  std::string host_;
  // Atomic because the test sets it while the server is running.
  std::shared_ptr<std::atomic<bool>> refuse_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<Server> server_;
};

// Every reply, a refusal too, forbids showing it inside another page's frame.
TEST_F(ServerTest, AnswersWithTheStatusLineAndExactlySevenHeaderLines) {
  // The four header lines that must follow Content-Type and Content-Length, byte for byte, in
  // every reply.
  const std::string framing =
      "Cache-Control: no-store\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
      "X-Frame-Options: DENY\r\nConnection: close\r\n\r\n";
  // Content-Length 15 is the echo "POST /api/x a=b": 4 + 1 + 6 + 1 + 3.
  EXPECT_EQ(exchange("POST /api/x HTTP/1.1\r\n" + host_ + "Content-Length: 3\r\n\r\na=b"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 15\r\n" + framing +
                "POST /api/x a=b");
  // A Host without a port is refused before the router runs, so the body is the server's own
  // "forbidden", 9 bytes.
  EXPECT_EQ(exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n" +
                framing + "forbidden");
}

TEST_F(ServerTest, RefusalReachesAClientThatStillSendsItsBody) {
  // The refusal comes before the body is read; the client's body must not reset the connection
  // before the answer is read.
  const std::string answer = exchange("POST /a HTTP/1.1\r\n" + host_ +
                                      "Content-Length: 4097\r\n\r\n" + std::string(4097, 'x'));
  // Only the status line is compared; whatever follows it is accepted.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
}

TEST_F(ServerTest, BodyThatNeverComesEndsTheConnectionWithoutAnswer) {
  Fd fd = connect_to(port_);
  // Only 3 of the 10 promised body bytes are sent, and the connection stays open.
  send_text(fd.get(), "POST /a HTTP/1.1\r\n" + host_ + "Content-Length: 10\r\n\r\nabc");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_all(fd.get()), "");
  // read_all itself gives up at 30 seconds, so this bound tells a close by the server apart from
  // read_all running out of time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A client that keeps sending, each piece well within the time-out of one read, is still cut
// off once the whole request's time is up, without an answer: whether it sends a header line
// now and then, or a byte of one header every millisecond or so, so that the last read before
// the deadline finds less than a millisecond left.
TEST_F(ServerTest, RequestThatKeepsTricklingEndsAtItsDeadline) {
  struct Pace {
    std::string opening;  // sent after the Host line
    std::chrono::microseconds every;
    std::string piece;
    int most;  // far longer than the deadline, and short of the limits of a head
  };
  // The first pace sends a whole header line every half read time-out. The second sends one byte
  // of a single header value every 1.5 ms, kMaxLine - 16 bytes at most, so the line stays within
  // its limit.
  const Pace paces[] = {
      {"", std::chrono::milliseconds(kReadTimeoutMs / 2), "X-Slow: 1\r\n", 60},
      {"X-Slow: ", std::chrono::microseconds(1500), "x", static_cast<int>(kMaxLine) - 16},
  };
  for (const Pace& pace : paces) {
    SCOPED_TRACE("a piece every " + std::to_string(pace.every.count()) + " us");
    Fd fd = connect_to(port_);
    const auto start = std::chrono::steady_clock::now();
    send_text(fd.get(), "GET /x HTTP/1.1\r\n" + host_ + pace.opening);
    // Set once the server has closed, so the trickle thread stops instead of sending its remaining
    // pieces.
    std::atomic<bool> closed{false};
    std::thread trickle([&] {
      for (int i = 0; i < pace.most && !closed; ++i) {
        std::this_thread::sleep_for(pace.every);
        // A short send means the server is gone, and the thread stops.
        if (send(fd.get(), pace.piece.data(), pace.piece.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(pace.piece.size()))
          break;
      }
    });
    EXPECT_EQ(read_all(fd.get(), std::chrono::seconds(60)), "");
    closed = true;
    // Measured before join, so the thread's last sleep is not counted.
    const auto took = std::chrono::steady_clock::now() - start;
    trickle.join();
    // The lower bound, 100 ms short of the deadline, shows the close came from the request
    // deadline and not from a single read's time-out. The upper bound allows 20 s of slack.
    EXPECT_GE(took, std::chrono::milliseconds(kRequestDeadlineMs - 100));
    EXPECT_LT(took, std::chrono::milliseconds(kRequestDeadlineMs) + std::chrono::seconds(20));
  }
}

TEST_F(ServerTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
  std::vector<Fd> idle;
  // kMaxConnections idle connections hold every slot, so the next one is over the limit.
  for (int i = 0; i < kMaxConnections; ++i) idle.push_back(connect_to(port_));
  const std::string request = "GET /x HTTP/1.1\r\n" + host_ + "\r\n";
  {
    Fd extra = connect_to(port_);
    send_text(extra.get(), request);
    // The connection over the limit must get no bytes before it ends.
    EXPECT_EQ(read_all(extra.get()), "");
  }
  // Once one idle connection ends, a new one is served again: well before the other idle
  // connections run out of time and would free their slots anyway.
  idle.front().close();
  // The 3-second retry window must end before the idle connections' read time-out. Otherwise a
  // success could come from their slots expiring rather than from the close.
  static_assert(kReadTimeoutMs > 3000);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::string answer;
  while (answer.empty() && std::chrono::steady_clock::now() < end) answer = exchange(request);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
}

TEST_F(ServerTest, RunningInstanceClientIsTrueOnlyFor200) {
  // The echo router's 200 gives true; once refuse_ is set, its 403 gives false.
  EXPECT_TRUE(ask_running_nyro("/api/show", "", port_));
  *refuse_ = true;
  EXPECT_FALSE(ask_running_nyro("/api/show", "", port_));
  // A port nobody listens on.
  std::uint16_t free_port = 0;
  {
    // The spare listener closes at the end of this block, leaving a port number with nobody
    // listening.
    auto spare = listen_local(0);
    ASSERT_TRUE(spare);
    free_port = port_of(*spare);
  }
  EXPECT_FALSE(ask_running_nyro("/api/show", "", free_port));
}

TEST(RunningInstanceClient, GivesUpOnAServerThatAnswersAByteNowAndThen) {
  auto listener = listen_local(0);
  ASSERT_TRUE(listener);
  const std::uint16_t port = port_of(*listener);
  std::atomic<bool> asked_done{false};
  std::thread slow([&] {
    Fd connection(accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
    const char* answer = "HTTP/1.1 200 OK\r\n";
    // One byte a second, for far longer than the client may wait in all.
    for (int i = 0; i < 60 && !asked_done; ++i) {
      // i % 17 walks the 17 bytes of "HTTP/1.1 200 OK\r\n" over and over, one byte per second.
      if (send(connection.get(), answer + (i % 17), 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  // The client must give up and return false, although each byte comes well within one read's
  // time-out.
  EXPECT_FALSE(ask_running_nyro("/api/show", "", port));
  // Lets the slow thread stop early instead of sending for its full 60 rounds.
  asked_done = true;
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(kReadTimeoutMs) + std::chrono::seconds(20));
  slow.join();
}

TEST(Listener, TakenPortFailsToBind) {
  auto first = listen_local(0);
  ASSERT_TRUE(first);
  int error = 0;
  // The second bind targets the port the first listener holds, and the error out-parameter must
  // carry EADDRINUSE.
  auto second = listen_local(port_of(*first), &error);
  EXPECT_FALSE(second);
  EXPECT_EQ(error, EADDRINUSE);
}

}  // namespace
}  // namespace nyro::ui
