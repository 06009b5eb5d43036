// The host's side of one open room on a relay server.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/result.h"

namespace nyro::link {

using RoomId = std::array<std::uint8_t, 16>;

// One open relay room. Releasing it (or calling close) stops its room thread and joins it.
class RelayRoom {
 public:
  // `thread`, when given, watches `stop` and ends soon after it is set.
  RelayRoom(std::string server, RoomId room, std::shared_ptr<std::atomic<bool>> stop,
            std::thread thread = {})
      : server_(std::move(server)),
        room_(room),
        stop_(std::move(stop)),
        thread_(std::move(thread)) {}
  RelayRoom(RelayRoom&&) noexcept = default;
  RelayRoom& operator=(RelayRoom&& other) noexcept {
    close();
    server_ = std::move(other.server_);
    room_ = other.room_;
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
    return *this;
  }
  RelayRoom(const RelayRoom&) = delete;
  RelayRoom& operator=(const RelayRoom&) = delete;
  ~RelayRoom() { close(); }

  const std::string& server() const { return server_; }
  const RoomId& room() const { return room_; }
  void close() {
    if (stop_) stop_->store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::string server_;
  RoomId room_{};
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

// How a room delivers and keeps its sessions; tests shorten the times and move the host port.
struct RoomOptions {
  std::uint16_t host_port = 47810;  // the session port on 127.0.0.1
  std::chrono::milliseconds register_every{2000};
  std::chrono::milliseconds session_idle{30000};
  // Session sockets at most: a new session beyond them replaces the longest idle one, so a flood
  // of session ids cannot use up descriptors or memory.
  std::size_t max_sessions = 16;
  int tries = 4;
};

// Registers `room` on the relay server `server` (host:port) and keeps it open: every player the
// relay lets in reaches the host port from a socket of its own on 127.0.0.2.
Result<RelayRoom> relay_host_room(const std::string& server, const RoomId& room);
Result<RelayRoom> relay_host_room(const std::string& server, const RoomId& room,
                                  const RoomOptions& options);

}  // namespace nyro::link
