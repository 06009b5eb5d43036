/*
 * Turns invite text into a dial target. The invite is parsed against the shared settings, but no
 * route is opened until the target's `open` is called.
 */
#include "cloud/invites.h"

#include "link/forwarder.h"
#include "link/invite.h"

namespace nyro::cloud {

client::InviteReader invite_reader(std::shared_ptr<const settings::Source> settings, bool debug) {
  return [settings, debug](std::string_view text) -> std::optional<client::InviteTarget> {
    auto invite = link::parse(text, *settings);
    if (!invite) return std::nullopt;
    client::InviteTarget target;
    target.key = invite->key;
    target.c = invite->c;
    // The parsed invite is copied into the function, so it outlives this reader call.
    target.open = [invite = *invite, debug] {
      link::TunnelDialOptions tunnel;
      tunnel.debug = debug;
      return link::open_route(invite, {}, tunnel);
    };
    return target;
  };
}

}  // namespace nyro::cloud
