#include "ui/state.h"

namespace nyro::ui {

void HostState::reset() {
  const std::uint64_t next = generation + 1;
  *this = HostState{};
  generation = next;
}

void PlayState::reset() {
  const std::uint64_t next = generation + 1;
  *this = PlayState{};
  generation = next;
}

StateRef make_state(std::optional<std::filesystem::path> program, Context context) {
  auto shared = std::make_shared<SharedState>(std::move(program), std::move(context));
  if (auto spawner = Spawner::start()) shared->state.job = std::move(spawner).value();
  return shared;
}

}  // namespace nyro::ui
