#include "main/invites.h"

#include "link/forwarder.h"
#include "link/invite.h"

namespace nyro {

client::InviteReader invite_reader() {
  return [](std::string_view text) -> std::optional<client::InviteTarget> {
    auto invite = link::parse(text);
    if (!invite) return std::nullopt;
    client::InviteTarget target;
    target.key = invite->key;
    target.c = invite->c;
    target.open = [invite = *invite]() -> Result<client::OpenRoute> {
      auto route = link::open_route(invite);
      if (!route) return route.take_error();
      const proto::SocketAddress address = route->address();
      return client::OpenRoute{address, std::make_shared<link::Route>(std::move(*route))};
    };
    return target;
  };
}

}  // namespace nyro
