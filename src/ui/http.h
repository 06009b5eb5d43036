// The control centre's local HTTP interface on 127.0.0.1: one request per connection, answered
// and closed. The server reads and checks each request, hands it to a router and writes the
// router's reply; the client side lets a second start of the program talk to the running one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "core/fd.h"
#include "core/result.h"
#include "ui/form_map.h"

namespace nyro::ui {

// The port of the local interface.
inline constexpr std::uint16_t kPort = 47811;

// Limits of one request.
inline constexpr std::size_t kMaxBody = 4096;
inline constexpr std::size_t kMaxLine = 8192;  // request line or one header line, without CRLF
inline constexpr std::size_t kMaxHeaderLines = 100;
inline constexpr int kReadTimeoutMs = 5000;
// The whole request, head and body, must have come this long after the connection was accepted,
// however steadily a client sends: slow clients cannot hold the slots for as long as they like.
inline constexpr int kRequestDeadlineMs = 10000;
inline constexpr int kMaxConnections = 64;

// The router's answer: written as one HTTP response, or used in-process by the native window.
struct Reply {
  std::string status;
  std::string_view content_type;
  std::string body;
};

// A reply with its own copy of the status and the body.
Reply reply(std::string_view status, std::string_view content_type, std::string_view body);

// Decodes an application/x-www-form-urlencoded body: pieces split at "&", each at its first
// "="; pieces without "=" are skipped; a later key replaces an earlier one.
Form form(std::string_view body);

// Decodes one form component: "%" and two hex digits give that byte, "+" a space; any other
// "%" stays. Invalid UTF-8 in the result becomes U+FFFD.
std::string percent_decode(std::string_view text);

// Where a request's bytes come from: read gives the count of bytes read, 0 at the end of the
// stream, or -1 on an error or a time-out.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual long read(char* buffer, std::size_t size) = 0;
};

// One request as the router sees it: the raw request target, no query split, no decoding.
struct Request {
  std::string method;
  std::string path;
  std::string body;
  bool cross_site = false;  // the browser said Sec-Fetch-Site: cross-site
};

enum class Verdict {
  Drop,       // close without a reply (the stream failed before a whole request came)
  Forbidden,  // answer 403
  Serve,      // hand to the router
};

struct ReadResult {
  Verdict verdict = Verdict::Drop;
  Request request;
};

// Reads and checks one request for the interface on `port`: the Host header must be
// "127.0.0.1:{port}", a POST with an Origin must come from "http://127.0.0.1:{port}", the body
// at most kMaxBody bytes; lines and their count are bounded.
ReadResult read_request(ByteSource& source, std::uint16_t port);

// Writes one response: the status line, exactly seven header lines and the body. Besides type,
// length, no caching and closing, every reply forbids being shown inside a frame of another
// page (Content-Security-Policy frame-ancestors and X-Frame-Options), so no page can lay the
// interface under a decoy and have its clicks land on it. Write errors are ignored; a peer that
// went away never raises SIGPIPE.
void respond(int fd, std::string_view status, std::string_view content_type, std::string_view body);

using Router = std::function<Reply(const Request& request)>;

// Serves one accepted connection: refuses at once a peer that does not belong to the user
// running this process, else reads a request (all of it within kRequestDeadlineMs), checks it,
// routes it, writes the reply and closes.
void handle(Fd connection, std::uint16_t port, const Router& router);

// A TCP listener on 127.0.0.1 and `port` (address reuse on, close-on-exec); the system's text
// when it cannot be bound, and its error number in `error` when given.
Result<Fd> listen_local(std::uint16_t port, int* error = nullptr);

// The controller's server: an accept thread, and a thread of its own for each connection running
// `handle`. The accept thread itself learns whose each connection is and closes another user's
// at once, so those never take one of the kMaxConnections slots nor wait for a drain; while
// kMaxConnections of the user's own are open, newer connections are closed at once. Dropping it
// (or `stop`) closes the listener, shuts the open connections down and joins every thread.
class Server {
 public:
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  void stop();

 private:
  friend Result<std::unique_ptr<Server>> start_server(Fd listener, std::uint16_t port,
                                                      Router router);
  Server(Fd listener, std::uint16_t port, Router router);
  void accept_loop();
  void serve(Fd connection, const std::shared_ptr<std::atomic<bool>>& done,
             std::chrono::steady_clock::time_point accepted);

  // One connection's thread and whether it has returned (it is then joined at once).
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  Fd listener_;
  const std::uint16_t port_;
  const Router router_;
  std::atomic<bool> stopping_{false};
  // The descriptors being served; a connection's thread takes its own off before closing it.
  std::mutex open_mutex_;
  std::set<int> open_;
  std::list<Connection> connections_;  // the accept thread's, then stop's
  std::thread accept_;
};

// Starts the server on `listener`.
Result<std::unique_ptr<Server>> start_server(Fd listener, std::uint16_t port, Router router);

// POSTs a form body to the controller on this machine; true when it answered with status 200.
// Nothing is sent to a server of another user. The whole exchange is bounded by
// kReadTimeoutMs.
bool ask_running_nyro(std::string_view path, std::string_view body, std::uint16_t port = kPort);

}  // namespace nyro::ui
