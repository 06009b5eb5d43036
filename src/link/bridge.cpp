#include "link/bridge.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/utf8.h"
#include "link/relay_socket.h"

namespace nyro::link {
namespace {

constexpr std::size_t kPeek = 2048;

constexpr std::string_view kPage =
    "<!doctype html><html lang=\"ar\" dir=\"rtl\"><head><meta charset=\"utf-8\"><meta "
    "name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>NYRO</title>\n"
    "<style>body{margin:0;min-height:100vh;display:grid;place-items:center;background:#0a0a0a;"
    "color:#f2f2ea;font-family:Segoe UI,Tahoma,sans-serif}main{max-width:440px;padding:32px;"
    "text-align:center}h1{color:#c9f02e;font-size:40px;margin:0 0 8px;letter-spacing:4px}"
    "p{color:#a9ab9f;line-height:1.9}b{color:#f2f2ea}</style></head>\n"
    "<body><main><h1>NYRO</h1><p>صديقك يدعوك تلعب معه.</p><p>افتح <b>NYRO</b> على جهازك، اختر "
    "<b>جهاز اللعب</b>، والصق هذا الرابط كامل في خانة العنوان ثم اضغط <b>ابدأ اللعب</b>.</p>"
    "<p dir=\"ltr\">Open NYRO, choose <b>Player</b>, paste this whole link into the address box "
    "and press <b>Start playing</b>.</p></main></body></html>";

// Owns one accepted connection until it is handed to the WebSocket. With `counters` the
// descriptor is listed as served, and taken off the list before it closes.
class Connection {
 public:
  explicit Connection(int fd, Bridge::Counters* counters = nullptr)
      : fd_(fd), counters_(counters) {}
  ~Connection() {
    if (fd_ < 0) return;
    if (counters_) counters_->remove_open(fd_);
    ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  Bridge::Counters* counters_;
};

// Takes a served descriptor off the list when the scope ends, before its owner closes it.
struct Unlist {
  Bridge::Counters& counters;
  int fd;
  ~Unlist() { counters.remove_open(fd); }
};

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Decrements a counter when the scope ends.
struct Slot {
  std::atomic<int>& count;
  ~Slot() { count.fetch_sub(1); }
};

void serve_websocket(Connection& connection, const BridgeOptions& options,
                     Bridge::Counters& counters) {
  if (counters.bridges.fetch_add(1) >= options.max_bridges) {
    counters.bridges.fetch_sub(1);
    return;  // closed without an answer
  }
  Slot slot{counters.bridges};
  asio::io_context io;
  beast::error_code ec;
  asio::ip::tcp::socket socket(io);
  socket.assign(asio::ip::tcp::v4(), connection.fd(), ec);
  if (ec) return;  // the connection still owns its descriptor and closes it
  const int fd = connection.release();
  PlainWebSocket ws(beast::tcp_stream(std::move(socket)));
  const Unlist unlist{counters, fd};  // before `ws` closes the descriptor
  ws.read_message_max(kMaxMessage);
  beast::get_lowest_layer(ws).expires_after(options.receive_timeout);
  bool accepted = false;
  ws.async_accept([&](beast::error_code e) { accepted = !e; });
  io.run();
  if (!accepted) return;
  beast::get_lowest_layer(ws).expires_never();
  io.restart();
  auto udp = roomy_udp("127.0.0.2");
  if (!udp) return;
  pump(ws, io, std::move(*udp), proto::SocketAddress::ipv4(0x7F000001, options.host_port),
       options.pump);
}

void serve_page(Connection& connection) {
  char discard[kPeek];
  (void)!::recv(connection.fd(), discard, sizeof discard, 0);
  send_all(connection.fd(), invite_page_response());
}

enum class Arrived { nothing, part, line };

// Waits until the request line is in (a line feed among the first bytes, or as many bytes as
// are peeked), at most `timeout`. The accept loop listed the connection as waiting, so a
// newcomer may end the wait meanwhile; it leaves the list here.
Arrived wait_for_request_line(int fd, std::chrono::milliseconds timeout,
                              Bridge::Counters& counters) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  Arrived arrived = Arrived::nothing;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;  // time out or signal
    char peeked[kPeek];
    const ssize_t got = ::recv(fd, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
    if (got <= 0) {  // closed, or let go for a newcomer
      arrived = Arrived::nothing;
      break;
    }
    arrived = Arrived::part;
    const std::string_view text(peeked, static_cast<std::size_t>(got));
    if (text.find('\n') != std::string_view::npos || text.size() == kPeek) {
      arrived = Arrived::line;
      break;
    }
    // Part of the line is in; what was read stays readable, so look again a little later.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(counters.waiting_mu);
  const auto before = counters.waiting.size();
  counters.waiting.remove(fd);
  // Let go for a newcomer: it ends here, whatever arrived.
  if (counters.waiting.size() == before) return Arrived::nothing;
  return arrived;
}

void handle(Connection& connection, const BridgeOptions& options, Bridge::Counters& counters) {
  // Nothing at all: closed unanswered. Part of a line by then is answered like any other
  // request that is not the bridge's.
  if (wait_for_request_line(connection.fd(), options.request_line_timeout, counters) ==
      Arrived::nothing)
    return;
  const int on = 1;
  ::setsockopt(connection.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(options.receive_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(options.receive_timeout.count() % 1000 * 1000);
  ::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char peeked[kPeek];
  const ssize_t got = ::recv(connection.fd(), peeked, sizeof peeked, MSG_PEEK);
  const std::string_view request(peeked, got > 0 ? static_cast<std::size_t>(got) : 0);
  if (is_bridge_request(request)) {
    serve_websocket(connection, options, counters);
  } else {
    serve_page(connection);
  }
}

}  // namespace

std::string_view invite_page() { return kPage; }

std::string invite_page_response() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(kPage.size()) +
         "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: "
         "close\r\n\r\n" +
         std::string(kPage);
}

bool is_bridge_request(std::string_view peeked) {
  std::string text = utf8::lossy(peeked);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text.starts_with("get /nyro ") && text.find("upgrade: websocket") != std::string::npos;
}

Result<std::unique_ptr<Bridge>> Bridge::start(const BridgeOptions& options) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  Connection listener(fd);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a quick restart finds it free
  const auto local = proto::SocketAddress::ipv4(0x7F000001, options.port);
  if (::bind(fd, local.raw(), local.length()) != 0 || ::listen(fd, 64) != 0)
    return fail(std::strerror(errno));
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  return std::unique_ptr<Bridge>(new Bridge(listener.release(), ntohs(bound.sin_port), options));
}

Bridge::Bridge(int listener, std::uint16_t port, const BridgeOptions& options)
    : listener_(listener), port_(port), options_(options) {
  accept_ = std::thread([this] { accept_loop(); });
}

Bridge::~Bridge() {
  stop_.store(true);
  ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
  accept_.join();
  counters_->end_all();
  for (auto& handler : handlers_) handler.thread.join();
  ::close(listener_);
}

void Bridge::accept_loop() {
  while (!stop_.load()) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Handlers whose connection has ended are joined here, so the list stays short.
    handlers_.remove_if([](Handler& handler) {
      if (!handler.done->load()) return false;
      handler.thread.join();
      return true;
    });
    if (!counters_->add_open(fd)) {
      ::close(fd);
      continue;
    }
    Connection connection(fd, counters_.get());
    // Over the bound the newcomer takes the place of the oldest connection that has not sent
    // its request line yet (that one leaves at once); without one it is closed at once.
    if (counters_->handlers.fetch_add(1) >= options_.max_handlers &&
        !counters_->let_oldest_waiting_go()) {
      counters_->handlers.fetch_sub(1);
      continue;
    }
    {
      std::lock_guard lock(counters_->waiting_mu);
      counters_->waiting.push_back(fd);
    }
    try {
      auto done = std::make_shared<std::atomic<bool>>(false);
      std::thread thread(
          [connection = std::make_shared<Connection>(connection.release(), counters_.get()),
           options = options_, counters = counters_, done]() mutable {
            {
              Slot slot{counters->handlers};
              handle(*connection, options, *counters);
              connection.reset();  // closes the connection if the handler did not
            }
            done->store(true);
          });
      handlers_.push_back(Handler{std::move(thread), std::move(done)});
    } catch (const std::system_error&) {
      {
        std::lock_guard lock(counters_->waiting_mu);
        counters_->waiting.remove(fd);
      }
      counters_->handlers.fetch_sub(1);  // only this connection is lost; it closes here
    }
  }
}

bool Bridge::Counters::let_oldest_waiting_go() {
  std::lock_guard lock(waiting_mu);
  if (waiting.empty()) return false;
  // Still open: its handler closes it only after taking it off the list under this lock.
  ::shutdown(waiting.front(), SHUT_RDWR);
  waiting.pop_front();
  return true;
}

bool Bridge::Counters::add_open(int fd) {
  std::lock_guard lock(open_mu);
  if (ending) return false;
  open.insert(fd);
  return true;
}

void Bridge::Counters::remove_open(int fd) {
  std::lock_guard lock(open_mu);
  open.erase(fd);
}

void Bridge::Counters::end_all() {
  std::lock_guard lock(open_mu);
  ending = true;
  for (int fd : open) ::shutdown(fd, SHUT_RDWR);
}

bool serve_bridge() {
  // Never dropped: the listener stays for the life of the process.
  static const bool listening = [] {
    auto bridge = Bridge::start(BridgeOptions{});
    if (!bridge) return false;
    static std::unique_ptr<Bridge> kept = std::move(*bridge);
    return true;
  }();
  return listening;
}

}  // namespace nyro::link
