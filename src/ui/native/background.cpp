/*
 * Runs actions on threads of their own and keeps each thread with a done flag the thread sets
 * after its action returns. start first joins finished workers, so the list holds only running
 * ones or ones not yet reaped. join empties the list under the lock and waits outside it; the
 * destructor calls join.
 */
#include "ui/native/background.h"

#include <system_error>
#include <utility>

namespace nyro::ui::native {

Background::~Background() { join(); }

Status Background::start(std::function<void()> action) {
  reap();
  auto worker = std::make_unique<Worker>();
  Worker* w = worker.get();
  std::lock_guard lock(mutex_);
  try {
    // The raw Worker pointer stays valid because the list owns the worker until its thread is
    // joined.
    w->thread = std::thread([w, action = std::move(action)] {
      action();
      w->done.store(true);
    });
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start a background task: ") + e.what());
  }
  workers_.push_back(std::move(worker));
  return {};
}

void Background::reap() {
  std::list<std::unique_ptr<Worker>> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if ((*it)->done.load()) {
        ended.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : ended) w->thread.join();
}

void Background::join() {
  std::list<std::unique_ptr<Worker>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(workers_);
  }
  for (auto& w : all) w->thread.join();
}

}  // namespace nyro::ui::native
