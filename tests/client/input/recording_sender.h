// A Sender that keeps what it was given, for tests of the player's threads.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "client/input/sender.h"

namespace nyro::client {

// Every method takes the same mutex, so the player's threads can send while a test reads. send
// copies the payload because the span's bytes need not outlive the call.
class RecordingSender final : public Sender {
 public:
  void send(std::uint8_t kind, std::span<const std::uint8_t> payload) override {
    std::lock_guard lock(mu_);
    sent_.emplace_back(kind, std::vector<std::uint8_t>(payload.begin(), payload.end()));
  }
  // Returns a copy of the log in send order, taken under the lock, so later sends leave the
  // caller's copy unchanged.
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::vector<std::vector<std::uint8_t>> of_kind(std::uint8_t kind) const {
    std::lock_guard lock(mu_);
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& [k, p] : sent_) {
      if (k == kind) out.push_back(p);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    sent_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> sent_;
};

}  // namespace nyro::client
