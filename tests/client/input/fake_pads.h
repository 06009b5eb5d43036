// Game controllers that a test plugs in, presses and unplugs.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include "client/input/pad_source.h"

namespace nyro::client {

// Every member locks mu_, so a pad loop on another thread can read the pads while the test plugs,
// presses or unplugs them.
class FakePads final : public PadSource {
 public:
  void plug(int index, PadReading reading = {}) {
    std::lock_guard lock(mu_);
    pads_[index] = reading;
  }
  void unplug(int index) {
    std::lock_guard lock(mu_);
    pads_[index].reset();
  }
  void press(int index, std::uint16_t buttons) {
    std::lock_guard lock(mu_);
    // Dereferences the slot, so the pad must be plugged first.
    pads_[index]->buttons = buttons;
  }
  int reads(int index) const {
    std::lock_guard lock(mu_);
    return reads_[index];
  }
  struct Vibration {
    int index;
    std::uint16_t large, small;
  };
  std::vector<Vibration> vibrations() const {
    std::lock_guard lock(mu_);
    return vibrations_;
  }

  std::optional<PadReading> read(int index) override {
    std::lock_guard lock(mu_);
    // Counts every read, whether the pad is present or not, so tests can check how often each slot
    // is polled.
    ++reads_[index];
    return pads_[index];
  }
  void vibrate(int index, std::uint16_t large, std::uint16_t small) override {
    std::lock_guard lock(mu_);
    vibrations_.push_back({index, large, small});
  }

 private:
  mutable std::mutex mu_;
  std::array<std::optional<PadReading>, kPadSlots> pads_;
  std::array<int, kPadSlots> reads_{};
  std::vector<Vibration> vibrations_;
};

}  // namespace nyro::client
