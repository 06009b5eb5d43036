// The reachability-link services the host uses: making an offer, opening relay rooms.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "link/hosted.h"
#include "link/relay_room.h"
#include "proto/line_sink.h"
#include "proto/socket_address.h"
#include "settings/source.h"

namespace nyro::host {

// The address a link's forwarder sends from: a player that comes from it came through a link.
inline constexpr std::string_view kLinkPeerIp = "127.0.0.2";

inline bool through_link(const proto::SocketAddress& from) {
  return from.is_ipv4() && from.ip_text() == kLinkPeerIp;
}

class Links {
 public:
  virtual ~Links() = default;
  // Makes an offer on a thread of its own and hands the result to `done` on that thread.
  virtual void start_offer(std::function<void(Result<link::Hosted>)> done) = 0;
  virtual Result<link::RelayRoom> open_room(const std::string& relay, const link::RoomId& room) = 0;
};

// The real services: the offer on the "relay_server" setting as `settings` gives it then.
// Its offer threads belong to it: dropping it asks each to stop and joins it.
class RealLinks final : public Links {
 public:
  // The offers' lines go to `out`, which outlives them.
  RealLinks(const settings::Source& settings, proto::LineSink& out)
      : settings_(settings), out_(out) {}
  RealLinks(const RealLinks&) = delete;
  RealLinks& operator=(const RealLinks&) = delete;
  ~RealLinks() override;
  void start_offer(std::function<void(Result<link::Hosted>)> done) override;
  Result<link::RelayRoom> open_room(const std::string& relay, const link::RoomId& room) override;

 private:
  const settings::Source& settings_;
  proto::LineSink& out_;
  // One offer's thread and whether it has returned (it is then joined at once).
  struct Offer {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Offer> offers_;
};

}  // namespace nyro::host
