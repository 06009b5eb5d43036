// Limits on pairing requests: the attempt count under one password and the back-off that
// follows when the limit is passed.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/clock.h"

namespace nyro::host {

class PairingGuard {
 public:
  static constexpr std::uint32_t kAttemptLimit = 8;
  static constexpr std::chrono::seconds kFirstBackoff{30};
  static constexpr std::chrono::seconds kLongestBackoff{600};

  enum class Verdict {
    Proceed,  // pair with the current password
    Rotated,  // the limit was passed just now: new password, and the back-off starts
    Refused,  // inside a back-off: no pairing
  };

  // Counts one pairing request made at `now`.
  Verdict attempt(Clock::time_point now);
  // A key made by pairing was confirmed, so its request had the right password: it is taken
  // off the count, and the next back-off starts short again.
  void succeeded() {
    if (attempts_ > 0) --attempts_;
    backoff_ = kFirstBackoff;
  }

  std::uint32_t attempts() const { return attempts_; }
  Clock::duration next_backoff() const { return backoff_; }

 private:
  std::uint32_t attempts_ = 0;
  Clock::duration backoff_ = kFirstBackoff;
  bool blocked_ = false;
  Clock::time_point blocked_until_{};
};

// A fresh six-digit PIN from the operating system's random source.
std::uint32_t draw_pin();

}  // namespace nyro::host
