// A clock that code with expiry or pacing rules takes as a parameter, so tests can drive time.
#pragma once

#include <chrono>

namespace nyro {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
};

class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};

// The process's real clock.
inline const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace nyro
