// The host's current reachability offer: an invite code room, a quick tunnel, or a relay room.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "core/result.h"
#include "link/relay_room.h"
#include "link/tunnel.h"
#include "proto/line_sink.h"

namespace nyro::link {

struct Hosted {
  std::optional<RelayRoom> relay;   // the open relay room, if any
  std::optional<std::string> code;  // the invite code in display form, for a code room
  std::string key;                  // what a forwarded player pairs with
  std::string url;                  // the tunnel's https address; empty without a tunnel
  // The running cloudflared; dropping the offer kills it (and the room stops with `relay`).
  std::optional<TunnelProcess> child;
};

// What tests move: the room's timing and host port, the waits and the resolver.
struct HostOptions {
  RoomOptions room;
  std::chrono::milliseconds tunnel_wait{40000};
  DnsWait dns;
  // Ends the offer's waits early, as failed, when requested (the DNS wait too).
  std::stop_token stop;
};

// Makes an offer on the relay server `relay` (may be empty). Blocks until ready or failed. Its
// lines go to `lines`, which outlives the offer (the tunnel's reader prints its location).
Result<Hosted> host(const std::string& relay, proto::LineSink& lines);
Result<Hosted> host(const std::string& relay, proto::LineSink& lines, const HostOptions& options);

}  // namespace nyro::link
