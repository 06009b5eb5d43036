// One keyboard or mouse event from the player window to the input sender.
#pragma once

#include <cstdint>

namespace nyro::proto {

// Values of InputEvent::tag, with the meaning of a and b.
struct InputTag {
  static constexpr std::uint8_t Key = 1;           // a: scan code; b: bit 0 pressed, bit 1 extended
  static constexpr std::uint8_t MoveAbsolute = 2;  // a, b: 0..65535 across and down the frame
  static constexpr std::uint8_t Button = 3;        // a: 0 left .. 4 X2; b: non-zero pressed
  static constexpr std::uint8_t Wheel = 4;         // a: delta, 120 a notch; b: 0 vertical
  static constexpr std::uint8_t MoveRelative = 5;  // a, b: raw mouse motion
};

struct InputEvent {
  std::uint8_t tag = 0;
  std::int32_t a = 0;
  std::int32_t b = 0;
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

}  // namespace nyro::proto
