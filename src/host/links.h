// The reachability-link services the host uses: making an offer, opening relay rooms.
#pragma once

#include <functional>
#include <string>

#include "core/result.h"
#include "link/hosted.h"
#include "link/relay_room.h"

namespace nyro::host {

class Links {
 public:
  virtual ~Links() = default;
  // Makes an offer on a thread of its own and hands the result to `done` on that thread.
  virtual void start_offer(std::function<void(Result<link::Hosted>)> done) = 0;
  virtual Result<link::RelayRoom> open_room(const std::string& relay, const link::RoomId& room) = 0;
};

// The real services: the offer on the "relay_server" setting.
class RealLinks final : public Links {
 public:
  void start_offer(std::function<void(Result<link::Hosted>)> done) override;
  Result<link::RelayRoom> open_room(const std::string& relay, const link::RoomId& room) override;
};

}  // namespace nyro::host
