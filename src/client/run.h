// The player role's entry point.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/result.h"
#include "parse_play/options.h"
#include "proto/line_sink.h"
#include "proto/socket_address.h"

namespace nyro::client {

// An invite as the session needs it. The links library reads and dials invites; it sits beside
// the player rather than below it, so the caller hands its reader in.
// An opened route: the address the session sends to, and what keeps the route open (the route
// closes when the last copy of `keeper` goes).
struct OpenRoute {
  proto::SocketAddress address;
  std::shared_ptr<void> keeper;
};

struct InviteTarget {
  std::string key;               // the pairing password; may be empty
  std::optional<crypto::Key> c;  // an account connection secret
  // Opens the route (relay first, then tunnel), printing its lines on `lines`, which outlives
  // the route: the local forwarder's address.
  std::function<Result<OpenRoute>(proto::LineSink& lines)> open;
};
// The invite in a target text; nothing when the text is an address.
using InviteReader = std::function<std::optional<InviteTarget>(std::string_view text)>;

// The whole player session. Without an invite reader an invite link fails with a message
// saying links are not available.
Status run(Options options, const InviteReader& invites = {});

}  // namespace nyro::client
