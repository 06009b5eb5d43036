// The local WebSocket bridge on 127.0.0.1:47812 that the quick tunnel publishes: players'
// WebSockets on "/nyro" are carried to the host port; anybody else gets the invite page.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "link/pump.h"

namespace nyro::link {

inline constexpr std::uint16_t kBridgePort = 47812;

// The page a web browser gets for the invite link, and the whole HTTP answer that carries it.
std::string_view invite_page();
std::string invite_page_response();

// Whether the start of a request asks for the bridge's WebSocket ("GET /nyro " and an upgrade).
bool is_bridge_request(std::string_view peeked);

struct BridgeOptions {
  std::uint16_t port = kBridgePort;  // 0: any free port (tests)
  std::uint16_t host_port = 47810;
  int max_bridges = 6;
  // Connections being served at once, page requests included; the bridge is reachable from
  // the internet, so anything beyond is closed at once.
  int max_handlers = 32;
  std::chrono::milliseconds receive_timeout{5000};
  // A connection that has not sent its whole request line by then is closed unanswered. While
  // it waits, it is the first to go when every handler is taken and another connection comes,
  // so connections that say nothing cannot keep players out.
  std::chrono::milliseconds request_line_timeout{1000};
  PumpOptions pump;
};

// One listener and its connections. Dropping it stops the listener, ends every connection it
// serves and joins their threads.
class Bridge {
 public:
  static Result<std::unique_ptr<Bridge>> start(const BridgeOptions& options);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  std::uint16_t port() const { return port_; }
  // WebSockets being carried now.
  int bridges() const { return counters_->bridges.load(); }

  struct Counters {
    std::atomic<int> bridges{0};
    std::atomic<int> handlers{0};
    // Connections still waiting for their request line, oldest first.
    std::mutex waiting_mu;
    std::list<int> waiting;
    // Ends the oldest waiting connection's wait (its handler then closes it); false when none
    // waits.
    bool let_oldest_waiting_go();
    // The descriptors of the connections being served. A handler takes its own off before it
    // closes it, so `end_all` never shuts down a descriptor that was reused.
    std::mutex open_mu;
    std::set<int> open;
    bool ending = false;
    // Lists `fd` as served; false once the bridge is ending.
    bool add_open(int fd);
    void remove_open(int fd);
    // Shuts every served connection down (their handlers then end) and lists no more.
    void end_all();
  };

 private:
  Bridge(int listener, std::uint16_t port, const BridgeOptions& options);
  void accept_loop();

  int listener_;
  std::uint16_t port_;
  BridgeOptions options_;
  std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
  std::atomic<bool> stop_{false};
  // One connection's handler and whether it has returned (it is then joined at once).
  struct Handler {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Handler> handlers_;  // the accept thread's, then the destructor's
  std::thread accept_;
};

// Starts the process's bridge on 127.0.0.1:47812 the first time; every call answers whether it
// listens (a port taken at the first call stays a failure for the life of the process).
bool serve_bridge();

}  // namespace nyro::link
