#include "ui/children.h"

namespace nyro::ui {

Status spawn_child(const StateRef&, Kind, const std::vector<std::string>&) {
  return fail("cannot start: not built yet");
}
Status start_host_if_stopped(const StateRef& state) {
  return spawn_child(state, Kind::Host, {"host"});
}
void stop_child(const StateRef&, Kind) {}

}  // namespace nyro::ui
