// The Linux input events of an Xbox 360 controller, as the kernel's own driver for it reports
// them, and the force-feedback effects a game loads into a virtual one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "host/input/pad_bus.h"
#include "proto/messages.h"

namespace nyro::host::input {

struct PadEvent {
  std::uint16_t type = 0;
  std::uint16_t code = 0;
  std::int32_t value = 0;
  friend bool operator==(const PadEvent&, const PadEvent&) = default;
};

// XInput button bits.
struct PadButton {
  static constexpr std::uint16_t Up = 0x0001, Down = 0x0002, Left = 0x0004, Right = 0x0008;
  static constexpr std::uint16_t Start = 0x0010, Back = 0x0020;
  static constexpr std::uint16_t LeftThumb = 0x0040, RightThumb = 0x0080;
  static constexpr std::uint16_t LeftShoulder = 0x0100, RightShoulder = 0x0200;
  static constexpr std::uint16_t Guide = 0x0400;
  static constexpr std::uint16_t A = 0x1000, B = 0x2000, X = 0x4000, Y = 0x8000;
};

// Every button, the D-pad as a hat (-1 left/up .. 1 right/down), the triggers (0..255) and the
// sticks, then the end of the report. Stick y axes point down on Linux, so up (positive in
// XInput) is turned into negative without overflow.
std::vector<PadEvent> pad_events(const proto::PadState& state);

// The rumble effects a game uploaded, by effect id; playing one sets the motors.
class RumbleEffects {
 public:
  // strong and weak: 0..65535 as the kernel gives them.
  void upload(std::int16_t id, std::uint16_t strong, std::uint16_t weak);
  void erase(std::int16_t id);
  // The motors after a play (count > 0) or stop (count 0) of an effect; nothing for an effect
  // that was never uploaded.
  std::optional<Motors> play(std::int16_t id, std::int32_t count) const;

 private:
  std::map<std::int16_t, Motors> effects_;
};

}  // namespace nyro::host::input
