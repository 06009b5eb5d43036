// How the player ends when it is asked to stop (a stop signal, or the --exit-after time) at any
// point of its life. Before the host admitted it nothing needs undoing, so the process ends at
// once; once admitted, the request closes the window, so the session ends as it always does, with
// its goodbye.
#pragma once

#include <functional>
#include <mutex>

#include "client/receive/receive_ports.h"

namespace nyro::client {

class Ending {
 public:
  // `end_now` ends the process as a finished session does (exit code 0); it is called with the
  // lock held, so that nothing after admission can slip in between.
  explicit Ending(std::function<void()> end_now) : end_now_(std::move(end_now)) {}

  // Asks the player to stop; safe from any thread.
  void request();
  // The host admitted the player: from now on a request waits for the window.
  void admitted();
  // The window exists; a request already made closes it at once.
  void attach(WindowPort& window);
  // The window is about to go: later requests do nothing.
  void window_closing();

  bool requested() const;

 private:
  enum class Phase { Handshake, Admitted, Window, Over };

  mutable std::mutex mu_;
  std::function<void()> end_now_;
  Phase phase_ = Phase::Handshake;
  bool requested_ = false;
  WindowPort* window_ = nullptr;
};

}  // namespace nyro::client
