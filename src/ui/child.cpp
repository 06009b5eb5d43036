#include "ui/child.h"

namespace nyro::ui {

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      handle_(std::move(other.handle_)),
      reaped_(std::exchange(other.reaped_, true)) {}

Child::~Child() = default;
void Child::signal_group(int) const {}
bool Child::wait_for(std::chrono::milliseconds) const { return false; }
int Child::reap() { return -1; }

Result<Spawned> spawn_process(const SpawnRequest&, bool) {
  return fail("cannot start: not built yet");
}

struct Spawner::Job {};
Result<std::shared_ptr<Spawner>> Spawner::start() { return fail("not built yet"); }
Spawner::~Spawner() = default;
Result<Spawned> Spawner::spawn(const SpawnRequest& request) { return spawn_process(request, true); }

}  // namespace nyro::ui
