/*
 * Opens a room on a relay server for the host and runs a thread that gives each player session its
 * own local UDP socket. relay_host_room resolves the server, registers the room with a fresh
 * random secret and, once the relay accepts, starts the room thread and returns a RelayRoom that
 * shares its stop flag. On each pass the thread re-sends the registration every register_every and
 * drops idle sessions. It unwraps data from the relay onto the session's socket, which is
 * connected to the host port, and wraps whatever the host answers on each socket with that
 * session's id.
 */
#include "link/relay_room.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "link/relay_socket.h"
#include "link/relay_wire.h"

namespace nyro::link {
namespace {

using Steady = std::chrono::steady_clock;
// The largest datagram read in one receive; outgoing_ adds 5 bytes for the data tag and session
// id.
constexpr std::size_t kBuffer = 65536;

// last_delivery moves only when the relay delivers for the session, so a host that keeps sending
// to a silent player does not keep the session alive.
struct Session {
  relay_wire::SessionId id{};
  proto::Socket socket;  // on 127.0.0.2, connected to the host port
  Steady::time_point last_delivery;
};

class RoomThread {
 public:
  RoomThread(std::array<std::uint8_t, 37> registration, proto::Socket relay,
             proto::SocketAddress relay_address, std::shared_ptr<std::atomic<bool>> stop,
             RoomOptions options)
      : registration_(registration),
        relay_(std::move(relay)),
        relay_address_(relay_address),
        stop_(std::move(stop)),
        options_(options),
        host_(proto::SocketAddress::ipv4(0x7F000001, options.host_port)) {}

  void run() {
    set_nonblocking(relay_);
    auto last_register = Steady::now();
    std::vector<std::uint8_t> buffer(kBuffer);
    while (!stop_->load()) {
      const auto now = Steady::now();
      // Idle sessions are removed only on this tick, so with the defaults a session can last up to
      // about 32 s after its last delivery instead of 30 s.
      if (now - last_register > options_.register_every) {
        last_register = now;
        (void)relay_.send_to(registration_, relay_address_);
        std::erase_if(sessions_, [&](const Session& s) {
          return now - s.last_delivery >= options_.session_idle;
        });
      }
      bool forwarded = from_relay(buffer);
      // |= rather than || keeps to_relay running even when from_relay already moved something.
      forwarded |= to_relay(buffer);
      if (!forwarded) {
        // The list is rebuilt on every wait because sessions come and go; wait_readable polls at
        // most 32 descriptors, and the default 16 sessions plus the relay make 17.
        fds_.clear();
        fds_.push_back(relay_.fd());
        for (const auto& session : sessions_) fds_.push_back(session.socket.fd());
        wait_readable(fds_, std::chrono::milliseconds(1));
      }
    }
    // Sockets close with their owners; nothing is sent: the relay forgets the room on its own.
  }

 private:
  bool from_relay(std::vector<std::uint8_t>& buffer) {
    bool forwarded = false;
    for (;;) {
      auto got = relay_.receive(buffer);
      if (!got) return forwarded;
      if (!(got->from == relay_address_)) continue;
      auto data = relay_wire::read_host_data({buffer.data(), got->size});
      if (!data) continue;
      Session* session = find_or_open(data->session);
      // A null session means its socket could not be opened or connected; the datagram is dropped
      // and the relay loop goes on.
      if (!session) continue;
      session->last_delivery = Steady::now();
      (void)send_connected(session->socket, data->payload);
      forwarded = true;
    }
  }

  bool to_relay(std::vector<std::uint8_t>& buffer) {
    bool forwarded = false;
    for (auto& session : sessions_) {
      for (;;) {
        auto got = session.socket.receive(buffer);
        if (!got) break;
        (void)relay_.send_to(
            relay_wire::write_host_data(session.id, {buffer.data(), got->size}, outgoing_),
            relay_address_);
        forwarded = true;
      }
    }
    return forwarded;
  }

  // The new socket is opened and connected before any eviction, so a failed open never costs an
  // existing session. At the limit, the session with the oldest last_delivery is erased. The
  // pointer is taken from back() after push_back, so reallocation cannot leave it dangling.
  Session* find_or_open(const relay_wire::SessionId& id) {
    for (auto& s : sessions_)
      if (s.id == id) return &s;
    auto socket = roomy_udp("127.0.0.2");
    if (!socket) return nullptr;
    if (!connect_to(*socket, host_)) return nullptr;
    set_nonblocking(*socket);
    if (sessions_.size() >= options_.max_sessions) {
      auto oldest = std::min_element(
          sessions_.begin(), sessions_.end(),
          [](const Session& a, const Session& b) { return a.last_delivery < b.last_delivery; });
      sessions_.erase(oldest);
    }
    sessions_.push_back(Session{id, std::move(*socket), Steady::now()});
    return &sessions_.back();
  }

  std::array<std::uint8_t, 37> registration_;
  proto::Socket relay_;
  proto::SocketAddress relay_address_;
  std::shared_ptr<std::atomic<bool>> stop_;
  RoomOptions options_;
  proto::SocketAddress host_;
  std::vector<Session> sessions_;  // in order of creation
  std::vector<int> fds_;
  std::vector<std::uint8_t> outgoing_ = std::vector<std::uint8_t>(kBuffer + 5);
};

}  // namespace

Result<RelayRoom> relay_host_room(const std::string& server, const RoomId& room) {
  return relay_host_room(server, room, RoomOptions{});
}

Result<RelayRoom> relay_host_room(const std::string& server, const RoomId& room,
                                  const RoomOptions& options) {
  auto address = relay_addr(server);
  if (!address) return address.take_error();
  auto socket = roomy_udp("0.0.0.0");
  if (!socket) return socket.take_error();
  // The same 37 bytes, with one random secret per call, are what the room thread re-sends every
  // register_every.
  const auto registration = relay_wire::make_register(room, crypto::random_array<16>());
  if (!ask(*socket, *address, registration, options.tries)) {
    return fail("the relay server " + server + " did not answer (is UDP " +
                std::to_string(address->port()) + " open?)");
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The thread's lambda owns the RoomThread through the shared_ptr, so it lives exactly as long as
  // the thread runs; the stop flag is shared with the returned RelayRoom, whose close sets it and
  // joins.
  std::thread thread(
      [room_thread = std::make_shared<RoomThread>(registration, std::move(*socket), *address, stop,
                                                  options)] { room_thread->run(); });
  return RelayRoom(server, room, stop, std::move(thread));
}

}  // namespace nyro::link
