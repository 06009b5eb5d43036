// The controller's two process-wide slots: the time of the latest state poll and an invite code
// handed to a controller that is about to start.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace nyro::ui {

// Microseconds on the clock of nyro::proto::now_us of the latest state poll; 0 before the first.
// Written by connection threads and the window, read by the notifier.
inline std::atomic<std::uint64_t> LAST_POLL{0};

// One optional invite code behind its own mutex.
class PendingOffer {
 public:
  // Stores a code, replacing any earlier one.
  void put(std::string code) {
    std::lock_guard lock(mutex_);
    code_ = std::move(code);
  }
  // The stored code, leaving the slot empty.
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(code_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> code_;
};

// The code the word `open` leaves for the controller it starts.
inline PendingOffer PENDING_OFFER;

}  // namespace nyro::ui
