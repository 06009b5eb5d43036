#include "ui/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/number.h"
#include "core/utf8.h"
#include "proto/hex.h"
#include "ui/peer.h"

namespace nyro::ui {

namespace {

constexpr std::size_t kBufferSize = 8192;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The first two words of a line split at runs of white space; missing words are empty.
std::pair<std::string, std::string> first_two_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  std::size_t pos = 0;
  while (pos < line.size() && words.size() < 2) {
    std::size_t start = pos;
    auto c = utf8::next(line, pos);
    if (!c) pos = start + 1;  // a malformed byte counts as text
    if (c && utf8::is_space(*c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(line.substr(start, pos - start));
    }
  }
  if (!word.empty() && words.size() < 2) words.push_back(std::move(word));
  words.resize(2);
  return {words[0], words[1]};
}

// A buffered reader of lines and bytes over a ByteSource.
class Reader {
 public:
  enum class Line { Ok, End, Error, TooLong };

  explicit Reader(ByteSource& source) : source_(source) {}

  // One line without its "\n" (and a "\r" before it). At the end of the stream a last line
  // without a line break is still given; End only when nothing was left.
  Line line(std::string& out) {
    out.clear();
    for (;;) {
      if (pos_ == len_) {
        long n = source_.read(buffer_, sizeof buffer_);
        if (n < 0) return Line::Error;
        if (n == 0) return out.empty() ? Line::End : Line::Ok;
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      const char* start = buffer_ + pos_;
      const char* stop = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      std::size_t take = stop ? static_cast<std::size_t>(stop - start) : len_ - pos_;
      out.append(start, take);
      pos_ += take + (stop ? 1 : 0);
      if (stop) {
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return out.size() > kMaxLine ? Line::TooLong : Line::Ok;
      }
      if (out.size() > kMaxLine + 1) return Line::TooLong;  // room for a "\r" still to come
    }
  }

  // Exactly `size` bytes; false when the stream ends or fails first.
  bool bytes(std::size_t size, std::string& out) {
    out.clear();
    while (out.size() < size) {
      if (pos_ == len_) {
        long n = source_.read(buffer_, sizeof buffer_);
        if (n <= 0) return false;
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      std::size_t take = std::min(size - out.size(), len_ - pos_);
      out.append(buffer_ + pos_, take);
      pos_ += take;
    }
    return true;
  }

 private:
  ByteSource& source_;
  char buffer_[kBufferSize];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up, so that a wait of that long reaches it; 0 once
// it has passed.
int left_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until `deadline`; false on an error, or once the deadline has
// passed and not before.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, left_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && Clock::now() < deadline) continue;
    return ready > 0;
  }
}

// A connection's bytes: each read waits at most kReadTimeoutMs, and none goes past the
// request's deadline; `expired` tells that the deadline ended a read.
class SocketSource final : public ByteSource {
 public:
  SocketSource(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
  long read(char* buffer, std::size_t size) override {
    if (expired_) return -1;
    const auto now = Clock::now();
    const bool deadline_first = deadline_ <= now + std::chrono::milliseconds(kReadTimeoutMs);
    const auto until = deadline_first ? deadline_ : now + std::chrono::milliseconds(kReadTimeoutMs);
    if (!wait_for(fd_, POLLIN, until)) {
      if (deadline_first && Clock::now() >= deadline_) expired_ = true;
      return -1;
    }
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      return n < 0 ? -1 : static_cast<long>(n);
    }
  }
  bool expired() const { return expired_; }

 private:
  int fd_;
  Clock::time_point deadline_;
  bool expired_ = false;
};

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void set_timeouts(int fd, int ms) {
  timeval timeout{ms / 1000, (ms % 1000) * 1000};
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Part of the request may still be unread; closing then would reset the connection and the
// client could lose the answer. So the sending side is closed first and what the client still
// sends is read away, for one second in all however slowly it comes.
void close_gently(int fd) {
  (void)::shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  char sink[4096];
  std::size_t drained = 0;
  while (drained < 64 * 1024 && wait_for(fd, POLLIN, deadline)) {
    ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

std::string system_error_text(int error) { return std::strerror(error); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::string response_head(std::string_view status, std::string_view content_type,
                          std::size_t length) {
  std::string head;
  head.reserve(220);
  head += "HTTP/1.1 ";
  head += status;
  head += "\r\nContent-Type: ";
  head += content_type;
  head += "\r\nContent-Length: ";
  head += std::to_string(length);
  head +=
      "\r\nCache-Control: no-store\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
      "X-Frame-Options: DENY\r\nConnection: close\r\n\r\n";
  return head;
}

}  // namespace

Reply reply(std::string_view status, std::string_view content_type, std::string_view body) {
  return Reply{std::string(status), content_type, std::string(body)};
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && proto::hex_digit(text[i + 1]) >= 0 &&
        proto::hex_digit(text[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(proto::hex_digit(text[i + 1]) * 16 + proto::hex_digit(text[i + 2])));
      i += 3;
    } else {
      out.push_back(c == '+' ? ' ' : c);
      i += 1;
    }
  }
  return utf8::lossy(out);
}

Form form(std::string_view body) {
  Form out;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view piece = body.substr(start, end - start);
    std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      out[percent_decode(piece.substr(0, eq))] = percent_decode(piece.substr(eq + 1));
    }
    start = end + 1;
  }
  return out;
}

ReadResult read_request(ByteSource& source, std::uint16_t port) {
  ReadResult result;
  Reader reader(source);
  std::string line;

  switch (reader.line(line)) {
    case Reader::Line::Error:
      return result;  // nothing to answer
    case Reader::Line::TooLong:
      result.verdict = Verdict::Forbidden;
      return result;
    case Reader::Line::Ok:
    case Reader::Line::End:
      break;
  }
  std::tie(result.request.method, result.request.path) = first_two_words(line);

  const std::string expected_host = "127.0.0.1:" + std::to_string(port);
  const std::string expected_origin = "http://" + expected_host;
  bool host_ok = false;
  bool origin_ok = true;
  std::uint64_t length = 0;
  std::size_t count = 0;
  for (;;) {
    Reader::Line got = reader.line(line);
    // A failing or slow stream ends the head; the request is judged on what came.
    if (got == Reader::Line::Error || got == Reader::Line::End) break;
    if (got == Reader::Line::TooLong) {
      result.verdict = Verdict::Forbidden;
      return result;
    }
    if (utf8::trim(line).empty()) break;
    if (++count > kMaxHeaderLines) {
      result.verdict = Verdict::Forbidden;
      return result;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = ascii_lower(std::string_view(line).substr(0, colon));
    const std::string_view value = utf8::trim(std::string_view(line).substr(colon + 1));
    if (name == "host") {
      host_ok = value == expected_host;
    } else if (name == "origin") {
      origin_ok = value == expected_origin;
    } else if (name == "sec-fetch-site") {
      result.request.cross_site = value == "cross-site";
    } else if (name == "content-length") {
      length = parse_unsigned<std::uint64_t>(value).value_or(0);
    }
  }

  if (!host_ok || (result.request.method == "POST" && !origin_ok) || length > kMaxBody) {
    result.verdict = Verdict::Forbidden;
    return result;
  }
  std::string body;
  if (!reader.bytes(static_cast<std::size_t>(length), body)) return result;
  result.request.body = utf8::lossy(body);
  result.verdict = Verdict::Serve;
  return result;
}

void respond(int fd, std::string_view status, std::string_view content_type,
             std::string_view body) {
  send_all(fd, response_head(status, content_type, body.size()));
  send_all(fd, body);
}

namespace {

// Learnt before reading, while the peer surely still holds its socket.
bool own_peer(int fd) { return peer_uid(fd) == geteuid(); }

// Another user's connection: told no at once, without waiting on it in any way, and closed.
void refuse_stranger(int fd) {
  static const std::string answer =
      response_head("403 Forbidden", "text/plain", 9) + "forbidden";
  (void)::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // What has already come is read away, so that the close does not reset the connection under
  // the answer; nothing more is waited for.
  char sink[4096];
  for (int i = 0; i < 16; ++i) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) break;
  }
  (void)::shutdown(fd, SHUT_RDWR);
}

// `handle` on a descriptor its caller keeps, whose owner has been checked.
void serve_connection(int fd, std::uint16_t port, const Router& router,
                      Clock::time_point accepted) {
  set_timeouts(fd, kReadTimeoutMs);
  SocketSource source(fd, accepted + std::chrono::milliseconds(kRequestDeadlineMs));
  ReadResult request = read_request(source, port);
  // A request that has not all come by its deadline is not answered, whatever came of it.
  if (request.verdict == Verdict::Drop || source.expired()) return;
  if (request.verdict == Verdict::Forbidden) {
    respond(fd, "403 Forbidden", "text/plain", "forbidden");
    close_gently(fd);
    return;
  }
  const Reply answer = router(request.request);
  respond(fd, answer.status, answer.content_type, answer.body);
  close_gently(fd);
}

}  // namespace

void handle(Fd connection, std::uint16_t port, const Router& router) {
  const auto accepted = Clock::now();
  if (!own_peer(connection.get())) {
    refuse_stranger(connection.get());
    return;
  }
  serve_connection(connection.get(), port, router, accepted);
}

Result<Fd> listen_local(std::uint16_t port, int* error_out) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) {
    const int error = errno;
    if (error_out) *error_out = error;
    return fail(system_error_text(error));
  }
  int one = 1;
  (void)setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address = loopback(port);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
    const int error = errno;
    if (error_out) *error_out = error;
    return fail(system_error_text(error));
  }
  return listener;
}

Server::Server(Fd listener, std::uint16_t port, Router router)
    : listener_(std::move(listener)), port_(port), router_(std::move(router)) {}

Result<std::unique_ptr<Server>> start_server(Fd listener, std::uint16_t port, Router router) {
  std::unique_ptr<Server> server(new Server(std::move(listener), port, std::move(router)));
  try {
    server->accept_ = std::thread([raw = server.get()] { raw->accept_loop(); });
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return server;
}

void Server::stop() {
  if (stopping_.exchange(true)) return;
  ::shutdown(listener_.get(), SHUT_RDWR);  // wakes the accept
  if (accept_.joinable()) accept_.join();
  {
    std::lock_guard lock(open_mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& connection : connections_) connection.thread.join();
  connections_.clear();
}

void Server::accept_loop() {
  while (!stopping_.load()) {
    int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory: give the open connections a moment to end.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    Fd connection(fd);
    const auto accepted = Clock::now();
    // Another user's connection ends here, before it takes a slot: a flood of them cannot lock
    // the owner out.
    if (!own_peer(fd)) {
      refuse_stranger(fd);
      continue;
    }
    // Threads whose connection has ended are joined here, so the list stays short.
    connections_.remove_if([](Connection& c) {
      if (!c.done->load()) return false;
      c.thread.join();
      return true;
    });
    if (connections_.size() >= static_cast<std::size_t>(kMaxConnections)) continue;  // closed
    {
      std::lock_guard lock(open_mutex_);
      if (stopping_.load()) return;
      open_.insert(fd);
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      connections_.push_back(
          Connection{std::thread([this, connection = std::move(connection), done,
                                  accepted]() mutable {
                       serve(std::move(connection), done, accepted);
                     }),
                     done});
    } catch (const std::system_error&) {
      std::fprintf(stderr, "NYRO: failed to spawn thread\n");
      std::lock_guard lock(open_mutex_);
      open_.erase(fd);  // already closed with the thread's function
      return;
    }
  }
}

void Server::serve(Fd connection, const std::shared_ptr<std::atomic<bool>>& done,
                   std::chrono::steady_clock::time_point accepted) {
  serve_connection(connection.get(), port_, router_, accepted);
  {
    std::lock_guard lock(open_mutex_);
    open_.erase(connection.get());
  }
  connection.close();
  done->store(true);
}

bool ask_running_nyro(std::string_view path, std::string_view body, std::uint16_t port) {
  // One deadline over the whole exchange, so that a program on the port that never answers,
  // or answers a byte now and then, cannot hold this one up.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return false;
  const int fd = socket.get();
  sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return false;
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
  }
  // The request may carry an invite code: it goes only to a server of this same user. The
  // server's side of the connection can take a moment to show up in the kernel's table.
  std::optional<uid_t> owner = peer_uid(fd);
  while (!owner && left_ms(deadline) > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    owner = peer_uid(fd);
  }
  if (owner != geteuid()) return false;

  const std::string port_text = std::to_string(port);
  std::string request;
  request += "POST ";
  request += path;
  request += " HTTP/1.1\r\nHost: 127.0.0.1:" + port_text;
  request += "\r\nOrigin: http://127.0.0.1:" + port_text;
  request += "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ";
  request += std::to_string(body.size());
  request += "\r\nConnection: close\r\n\r\n";
  request += body;
  std::string_view rest = request;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
      continue;
    }
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!wait_for(fd, POLLIN, deadline)) return false;
      continue;
    }
    if (n < 0) return false;
    if (n == 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.size() > (1u << 20)) return false;
  }
  return answer.size() >= 12 && utf8::valid(answer) && answer.starts_with("HTTP/1.1 200");
}

}  // namespace nyro::ui
