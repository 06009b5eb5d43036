// The signals that ask a process to stop (SIGTERM, SIGINT, SIGHUP), turned into a call on a
// thread of its own instead of the default end, so the process can undo what it changed (screen
// modes, virtual screens) before it exits.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "core/result.h"

namespace nyro {

class StopSignals {
 public:
  // Blocks the three signals for the calling thread and every thread it starts afterwards, and
  // calls `on_stop` with the signal's number each time one arrives. Start it on the main thread
  // before any other thread, or a thread started earlier still ends the process on a signal.
  static Result<std::unique_ptr<StopSignals>> start(std::function<void(int signal)> on_stop);

  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Ends the watching thread and unblocks the signals for the calling thread.
  ~StopSignals();

 private:
  StopSignals(int signal_fd, int wake_fd) : signal_fd_(signal_fd), wake_fd_(wake_fd) {}

  int signal_fd_;
  int wake_fd_;
  std::thread watcher_;
};

}  // namespace nyro
