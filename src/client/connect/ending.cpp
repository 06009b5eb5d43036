/*
 * Every member is read and changed under mu_. The phase only moves forward through Handshake,
 * Admitted and Window to Over. requested_ remembers an early request, so a later attach closes the
 * window at once.
 */
#include "client/connect/ending.h"

namespace nyro::client {

void Ending::request() {
  std::lock_guard lock(mu_);
  requested_ = true;
  switch (phase_) {
    case Phase::Handshake:
      // The call runs under the lock, so admitted() cannot slip in during it.
      end_now_();
      break;
    case Phase::Window:
      window_->close();
      break;
    case Phase::Admitted:
    // Once admitted but before a window exists, only the flag is set, and attach acts on it.
    case Phase::Over:
      break;
  }
}

void Ending::admitted() {
  std::lock_guard lock(mu_);
  if (phase_ == Phase::Handshake) phase_ = Phase::Admitted;
}

void Ending::attach(WindowPort& window) {
  std::lock_guard lock(mu_);
  if (phase_ == Phase::Over) return;
  phase_ = Phase::Window;
  window_ = &window;
  if (requested_) window_->close();
}

void Ending::window_closing() {
  std::lock_guard lock(mu_);
  phase_ = Phase::Over;
  window_ = nullptr;
}

bool Ending::requested() const {
  std::lock_guard lock(mu_);
  return requested_;
}

}  // namespace nyro::client
