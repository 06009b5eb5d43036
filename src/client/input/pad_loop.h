// The pad thread: pings the host, forwards the game controllers and watches the quit combination.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "client/input/pad_source.h"
#include "client/input/sender.h"
#include "core/clock.h"

namespace nyro::client {

struct PadOptions {
  std::chrono::milliseconds quit_hold{1000};
  std::uint16_t quit_mask = pad_button::kStart | pad_button::kBack | pad_button::kLeftShoulder |
                            pad_button::kRightShoulder;
  bool forward = true;  // send PadStates (pings and the quit combination work either way)
  bool swap_ab = false;
  bool swap_xy = false;
};

// The state of one pad as last sent (or, with forwarding off, as last seen).
struct PadSnapshot {
  bool present = false;
  PadReading reading;  // all zero when absent
  friend bool operator==(const PadSnapshot& a, const PadSnapshot& b);
};

// One polling pass at a time; the thread body below runs it every 2 ms.
class PadLoop {
 public:
  static constexpr auto kPingEvery = std::chrono::milliseconds(250);
  static constexpr auto kResendEvery = std::chrono::milliseconds(100);
  static constexpr auto kAbsentRetry = std::chrono::seconds(1);

  // `micros` gives the process clock that Pings carry; `close` asks the window to close.
  PadLoop(PadSource& pads, Sender& sender, const Clock& clock,
          std::function<std::uint64_t()> micros, PadOptions options, std::function<void()> close);

  // One pass; false once the quit combination has closed the player.
  bool pass();

 private:
  struct Slot {
    PadSnapshot sent;
    std::uint32_t sent_packet = 0xFFFFFFFF;
    Clock::time_point last_sent;
    Clock::time_point next_poll;
  };

  PadSource& pads_;
  Sender& sender_;
  const Clock& clock_;
  std::function<std::uint64_t()> micros_;
  PadOptions options_;
  std::function<void()> close_;
  std::array<Slot, kPadSlots> slots_;
  Clock::time_point last_ping_;
  std::optional<Clock::time_point> held_since_;
};

// The 14-byte PadState payload of one pad.
std::array<std::uint8_t, 14> pad_state_payload(int index, const PadSnapshot& snapshot);

// The thread body: passes every 2 ms until `stop` is set or the quit combination fires.
void pad_loop(PadLoop& loop, const std::atomic<bool>& stop);

}  // namespace nyro::client
