// The host's side of one open room on a relay server.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"

namespace nyro::link {

using RoomId = std::array<std::uint8_t, 16>;

// One open relay room. Releasing it (or calling close) tells its room thread to stop.
class RelayRoom {
 public:
  RelayRoom(std::string server, RoomId room, std::shared_ptr<std::atomic<bool>> stop)
      : server_(std::move(server)), room_(room), stop_(std::move(stop)) {}
  RelayRoom(RelayRoom&&) noexcept = default;
  RelayRoom& operator=(RelayRoom&& other) noexcept {
    close();
    server_ = std::move(other.server_);
    room_ = other.room_;
    stop_ = std::move(other.stop_);
    return *this;
  }
  RelayRoom(const RelayRoom&) = delete;
  RelayRoom& operator=(const RelayRoom&) = delete;
  ~RelayRoom() { close(); }

  const std::string& server() const { return server_; }
  const RoomId& room() const { return room_; }
  void close() {
    if (stop_) stop_->store(true);
  }

 private:
  std::string server_;
  RoomId room_{};
  std::shared_ptr<std::atomic<bool>> stop_;
};

// Registers `room` on the relay server `server` (host:port) and keeps it open.
Result<RelayRoom> relay_host_room(const std::string& server, const RoomId& room);

}  // namespace nyro::link
