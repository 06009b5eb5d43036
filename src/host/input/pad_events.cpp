/*
 * Turns a pad state into the events of one Linux input report, and keeps the rumble effects a game
 * uploaded. pad_events builds a list of fixed length: one key event per kButtons entry, then the
 * axes, then SYN_REPORT. RumbleEffects maps each effect id to motor strengths that play hands
 * back.
 */
#include "host/input/pad_events.h"

#include <linux/input-event-codes.h>

namespace nyro::host::input {
namespace {

// Pairs each XInput bit with the Linux button code. The D-pad bits are absent because they become
// the hat axes.
constexpr struct {
  std::uint16_t bit;
  std::uint16_t code;
} kButtons[] = {
    {PadButton::A, BTN_A},
    {PadButton::B, BTN_B},
    {PadButton::X, BTN_X},
    {PadButton::Y, BTN_Y},
    {PadButton::LeftShoulder, BTN_TL},
    {PadButton::RightShoulder, BTN_TR},
    {PadButton::Back, BTN_SELECT},
    {PadButton::Start, BTN_START},
    {PadButton::Guide, BTN_MODE},
    {PadButton::LeftThumb, BTN_THUMBL},
    {PadButton::RightThumb, BTN_THUMBR},
};

// Bitwise not is -1 - v, which maps the whole int16 range onto itself, where negating -32768 would
// leave it. 0 becomes -1.
std::int32_t down_axis(std::int16_t up_positive) {
  return ~static_cast<std::int32_t>(up_positive);  // -1 - v: 32767 -> -32768, -32768 -> 32767
}

// Both pressed, or neither, gives the centre, so Left+Right yields 0.
std::int32_t hat(bool negative, bool positive) {
  if (negative == positive) return 0;
  return negative ? -1 : 1;
}

}  // namespace

std::vector<PadEvent> pad_events(const proto::PadState& s) {
  std::vector<PadEvent> out;
  // The 9 covers six axes, two hat axes and the SYN_REPORT.
  out.reserve(std::size(kButtons) + 9);
  for (const auto& b : kButtons) {
    out.push_back({EV_KEY, b.code, (s.buttons & b.bit) != 0 ? 1 : 0});
  }
  out.push_back({EV_ABS, ABS_X, s.left_x});
  out.push_back({EV_ABS, ABS_Y, down_axis(s.left_y)});
  out.push_back({EV_ABS, ABS_RX, s.right_x});
  out.push_back({EV_ABS, ABS_RY, down_axis(s.right_y)});
  out.push_back({EV_ABS, ABS_Z, s.left_trigger});
  out.push_back({EV_ABS, ABS_RZ, s.right_trigger});
  out.push_back({EV_ABS, ABS_HAT0X,
                 hat((s.buttons & PadButton::Left) != 0, (s.buttons & PadButton::Right) != 0)});
  out.push_back({EV_ABS, ABS_HAT0Y,
                 hat((s.buttons & PadButton::Up) != 0, (s.buttons & PadButton::Down) != 0)});
  out.push_back({EV_SYN, SYN_REPORT, 0});
  return out;
}

// Keeps the high byte of each magnitude: 0xFFFF gives 255 and 0x8000 gives 128. A repeated id
// replaces the earlier effect.
void RumbleEffects::upload(std::int16_t id, std::uint16_t strong, std::uint16_t weak) {
  effects_[id] =
      Motors{static_cast<std::uint8_t>(strong >> 8), static_cast<std::uint8_t>(weak >> 8)};
}

void RumbleEffects::erase(std::int16_t id) { effects_.erase(id); }

std::optional<Motors> RumbleEffects::play(std::int16_t id, std::int32_t count) const {
  auto it = effects_.find(id);
  if (it == effects_.end()) return std::nullopt;
  // A stop turns both motors off but keeps the effect for later plays.
  if (count <= 0) return Motors{};
  return it->second;
}

}  // namespace nyro::host::input
