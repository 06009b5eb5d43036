// Slow router calls made off the window's thread: each action runs on a thread of its own, in
// parallel with the window and with other actions. The threads are owned here and joined when
// the owner ends (or on join()), so none outlives the window that started it.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/result.h"

namespace nyro::ui::native {

class Background {
 public:
  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background();

  // Starts action on a new thread; an error when no thread could be started.
  Status start(std::function<void()> action);
  // Waits for every action started so far.
  void join();

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  // Joins the threads whose actions have ended.
  void reap();

  std::mutex mutex_;
  std::list<std::unique_ptr<Worker>> workers_;
};

}  // namespace nyro::ui::native
