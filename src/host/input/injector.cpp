/*
 * One guest's input records become desktop events and virtual pads. handle_input_packet drops
 * every record whose number is not above the last one taken, then inject maps each event: scan
 * codes go through linux_key, absolute moves go through the stream mapping, and wheel deltas are
 * gathered into whole notches. Held keys and buttons are tracked so release_held can let them go
 * when permission is withdrawn or the injector is destroyed. Each of the four pad slots owns a
 * virtual pad and a thread that forwards its rumble requests until unplug wakes and joins it.
 */
#include "host/input/injector.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "host/input/key_codes.h"
#include "host/input/xtest_desktop.h"
#include "proto/status.h"

namespace nyro::host::input {

Lines standard_lines(proto::LineSink& out) {
  return Lines{[&out](std::string_view text) { out.print(text); },
               [](std::string_view text) {
                 std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
                 std::fflush(stderr);
               }};
}

Injector::Injector(std::unique_ptr<Desktop> desktop, std::shared_ptr<PadBus> pads, Lines lines)
    : desktop_(std::move(desktop)), pads_(std::move(pads)), lines_(std::move(lines)) {}

Injector::~Injector() {
  // Keys are released before the pads are unplugged, and each unplug joins its slot's rumble
  // thread, so no such thread outlives the injector.
  release_held();
  for (Slot& slot : slots_) unplug(slot);
}

void Injector::handle_input_packet(const proto::InputPacket& packet, const stream::Mapping& mapping,
                                   bool allowed) {
  // Releasing first lets go of held keys even when the packet brings no records.
  if (!allowed) release_held();
  for (const proto::InputRecord& r : packet.records) {
    // Numbers only move forward: with last 7, records 5 to 9 inject only 8 and 9. Records taken
    // while not allowed still advance the last number, so they are never injected later.
    if (has_last_ && r.number <= last_number_) continue;
    last_number_ = r.number;
    has_last_ = true;
    if (allowed) inject(r.event, mapping);
  }
}

void Injector::inject(const proto::InputEvent& e, const stream::Mapping& mapping) {
  if (!desktop_) return;
  switch (e.tag) {
    case proto::InputTag::Key: {
      // Bit 0 of b is the press and bit 1 the extended flag; the low 16 bits of a hold the scan
      // code.
      const bool down = (e.b & 1) != 0;
      const bool extended = (e.b & 2) != 0;
      auto code = linux_key(static_cast<std::uint16_t>(e.a & 0xFFFF), extended);
      if (!code) return;
      if (down) {
        // The X server repeats a held key by itself; the player's repeats on top would double
        // the rate.
        if (!held_keys_.insert(*code).second) return;
      } else {
        held_keys_.erase(*code);
      }
      desktop_->key(*code, down);
      return;
    }
    case proto::InputTag::MoveAbsolute:
      if (auto at = mapping.to_screen(e.a, e.b)) desktop_->move_to(at->first, at->second);
      return;
    case proto::InputTag::Button: {
      // Only the five buttons numbered 0 to 4 are accepted; any other number is ignored.
      if (e.a < 0 || e.a > 4) return;
      const auto button = static_cast<MouseButton>(e.a);
      const bool down = e.b != 0;
      if (down) {
        held_buttons_.insert(button);
      } else {
        held_buttons_.erase(button);
      }
      desktop_->button(button, down);
      return;
    }
    case proto::InputTag::Wheel:
      wheel(e.a, e.b != 0);
      return;
    case proto::InputTag::MoveRelative:
      desktop_->move_by(e.a, e.b);
      return;
    default:
      return;
  }
}

void Injector::wheel(std::int32_t delta, bool horizontal) {
  std::int64_t& rest = wheel_rest_[horizontal ? 1 : 0];
  // Example: deltas of 90 and then 90 leave rest at 180, which gives one notch and a rest of 60. A
  // delta of -200 from a rest of 0 gives -1 notch and a rest of -80.
  rest += delta;
  std::int64_t notches = rest / 120;  // toward zero: the remainder keeps the sign of the turn
  rest -= notches * 120;
  if (notches == 0) return;
  // Notches cut beyond the limit are dropped, not carried over, because rest has already been
  // reduced.
  if (notches > kMaxNotches) notches = kMaxNotches;
  if (notches < -kMaxNotches) notches = -kMaxNotches;
  desktop_->wheel(static_cast<std::int32_t>(notches), horizontal);
}

void Injector::release_held() {
  if (!desktop_) return;
  for (std::uint16_t code : held_keys_) desktop_->key(code, false);
  held_keys_.clear();
  for (MouseButton b : held_buttons_) desktop_->button(b, false);
  held_buttons_.clear();
}

void Injector::handle_gamepad(const proto::PadState& state, const RumbleSend& rumble) {
  // Pads outside 0 to 3 are ignored.
  if (state.pad >= slots_.size()) return;
  Slot& slot = slots_[state.pad];
  if (!state.present) {
    unplug(slot);
    return;
  }
  if (slot.pad) {
    (void)slot.pad->submit(state);  // a lost report is made good by the next one
    return;
  }
  // After one failed plug, no further plug is tried by this injector, and new pads' reports are
  // dropped.
  if (pads_unavailable_) return;
  plug(state.pad, state, rumble);
}

void Injector::plug(std::uint8_t index, const proto::PadState& state, const RumbleSend& rumble) {
  auto pad = pads_ ? pads_->plug() : Result<std::unique_ptr<VirtualPad>>(fail("no pad bus"));
  if (!pad) {
    pads_unavailable_ = true;
    const std::string hint = pads_ ? pads_->hint() : "no pad bus";
    lines_.err("[input] gamepad unavailable (" + hint + "): " + pad.error());
    return;
  }
  Slot& slot = slots_[index];
  slot.pad = std::move(*pad);
  VirtualPad* raw = slot.pad.get();
  try {
    // The thread keeps the raw pointer. unplug joins the thread before the pad is reset, so the
    // pointer stays valid while next_rumble runs.
    slot.rumble = std::thread([raw, index, rumble] {
      // next_rumble returns nothing after unplug, which ends the thread.
      while (auto motors = raw->next_rumble()) {
        if (rumble) rumble(proto::Rumble{index, motors->large, motors->small});
      }
    });
  } catch (const std::system_error&) {
    // No thread for it: the controller works without vibration.
  }
  lines_.out("[input] virtual Xbox controller " + std::to_string(index + 1) + " connected");
  (void)slot.pad->submit(state);
}

void Injector::unplug(Slot& slot) {
  // An empty slot is left as it is, so a second unplug does nothing.
  if (!slot.pad) return;
  slot.pad->unplug();
  if (slot.rumble.joinable()) slot.rumble.join();
  slot.pad.reset();
}

std::unique_ptr<Injector> make_desktop_injector(std::shared_ptr<PadBus> pads, Lines lines) {
  std::unique_ptr<Desktop> desktop;
  if (auto opened = XTestDesktop::open()) {
    desktop = std::move(*opened);
  } else {
    lines.err("[input] keyboard and mouse unavailable: " + opened.error());
  }
  return std::make_unique<Injector>(std::move(desktop), std::move(pads), std::move(lines));
}

}  // namespace nyro::host::input
