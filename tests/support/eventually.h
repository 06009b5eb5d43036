// Waiting in tests for something another thread or process makes true.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace nyro::test {

// Waits up to `timeout` for `condition`, checking it every 20 ms; true once it holds.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace nyro::test
