// Reachability offers are not available in this build: every call reports it plainly.
#include "link/hosted.h"
#include "link/relay_room.h"

namespace nyro::link {

Result<Hosted> host(const std::string&) {
  return fail("internet links are not available in this build");
}

Result<RelayRoom> relay_host_room(const std::string&, const RoomId&) {
  return fail("relay rooms are not available in this build");
}

}  // namespace nyro::link
