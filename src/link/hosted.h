// The host's current reachability offer: an invite code room, a quick tunnel, or a relay room.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "link/relay_room.h"

namespace nyro::link {

struct Hosted {
  std::optional<RelayRoom> relay;   // the open relay room, if any
  std::optional<std::string> code;  // the invite code in display form, for a code room
  std::string key;                  // what a forwarded player pairs with
  std::string url;                  // the tunnel's https address; empty without a tunnel
};

// Makes an offer on the relay server `relay` (may be empty). Blocks until ready or failed.
Result<Hosted> host(const std::string& relay);

}  // namespace nyro::link
