// The player's game controllers, in the XInput layout the host expects: four slots, button bits
// (DPAD up 0x0001, down 0x0002, left 0x0004, right 0x0008, START 0x0010, BACK 0x0020, LEFT_THUMB
// 0x0040, RIGHT_THUMB 0x0080, LEFT_SHOULDER 0x0100, RIGHT_SHOULDER 0x0200, A 0x1000, B 0x2000,
// X 0x4000, Y 0x8000), triggers 0..255 and sticks with y pointing up.
#pragma once

#include <cstdint>
#include <optional>

namespace nyro::client {

inline constexpr int kPadSlots = 4;

namespace pad_button {
inline constexpr std::uint16_t kDpadUp = 0x0001;
inline constexpr std::uint16_t kDpadDown = 0x0002;
inline constexpr std::uint16_t kDpadLeft = 0x0004;
inline constexpr std::uint16_t kDpadRight = 0x0008;
inline constexpr std::uint16_t kStart = 0x0010;
inline constexpr std::uint16_t kBack = 0x0020;
inline constexpr std::uint16_t kLeftThumb = 0x0040;
inline constexpr std::uint16_t kRightThumb = 0x0080;
inline constexpr std::uint16_t kLeftShoulder = 0x0100;
inline constexpr std::uint16_t kRightShoulder = 0x0200;
inline constexpr std::uint16_t kA = 0x1000;
inline constexpr std::uint16_t kB = 0x2000;
inline constexpr std::uint16_t kX = 0x4000;
inline constexpr std::uint16_t kY = 0x8000;
}  // namespace pad_button

// One reading of a connected pad.
struct PadReading {
  std::uint32_t packet = 0;  // changes when the pad's state changes, where the backend knows
  std::uint16_t buttons = 0;
  std::uint8_t left_trigger = 0, right_trigger = 0;
  std::int16_t left_x = 0, left_y = 0, right_x = 0, right_y = 0;
};

class PadSource {
 public:
  virtual ~PadSource() = default;
  // Brings the backend's view of the pads up to date; called once per polling pass.
  virtual void refresh() {}
  // The pad in slot `index` (0..3), or nothing when no pad is connected there.
  virtual std::optional<PadReading> read(int index) = 0;
  // Sets the vibration of the pad in slot `index`; both motors 0 stops it. Safe from any thread.
  virtual void vibrate(int index, std::uint16_t large, std::uint16_t small) = 0;
};

}  // namespace nyro::client
