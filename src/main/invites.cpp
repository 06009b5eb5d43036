/*
 * Turns the links library's parser and dialler into the player's invite reader: text that parses
 * becomes a target whose open step dials the route only when it is called.
 */
#include "main/invites.h"

#include "link/forwarder.h"
#include "link/invite.h"

namespace nyro {

client::InviteReader invite_reader(std::shared_ptr<const settings::Source> settings, bool debug) {
  return [settings, debug](std::string_view text) -> std::optional<client::InviteTarget> {
    auto invite = link::parse(text, *settings);
    if (!invite) return std::nullopt;
    client::InviteTarget target;
    target.key = invite->key;
    target.c = invite->c;
    // The parsed invite is copied into this closure, so opening still works after the reader
    // returns; a failed dial passes its error on unchanged.
    target.open = [invite = *invite, debug](proto::LineSink& lines) -> Result<client::OpenRoute> {
      link::TunnelDialOptions tunnel;
      tunnel.debug = debug;
      auto route = link::open_route(invite, lines, {}, tunnel);
      if (!route) return route.take_error();
      const proto::SocketAddress address = route->address();
      return client::OpenRoute{address, std::make_shared<link::Route>(std::move(*route))};
    };
    return target;
  };
}

}  // namespace nyro
