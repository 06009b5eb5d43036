/*
 * PadLoop::pass runs every 2 ms in pad_loop. Each pass sends a Ping at most every 250 ms and
 * refreshes the pad source. It then reads each slot, applies the A/B and X/Y swaps, and watches
 * slot 0 for the quit combination. A PadState is sent when a slot changed, and every 100 ms while
 * a pad is present. Per-slot records of what was last sent keep unchanged pads quiet, and absent
 * slots are only polled once a second.
 */
#include "client/input/pad_loop.h"

#include <thread>

#include "proto/messages.h"

namespace nyro::client {

// The packet number is left out; pass compares it separately through sent_packet.
bool operator==(const PadSnapshot& a, const PadSnapshot& b) {
  const PadReading& x = a.reading;
  const PadReading& y = b.reading;
  return a.present == b.present && x.buttons == y.buttons && x.left_trigger == y.left_trigger &&
         x.right_trigger == y.right_trigger && x.left_x == y.left_x && x.left_y == y.left_y &&
         x.right_x == y.right_x && x.right_y == y.right_y;
}

namespace {

std::uint16_t swap_bits(std::uint16_t buttons, std::uint16_t one, std::uint16_t other) {
  bool has_one = buttons & one;
  bool has_other = buttons & other;
  // Clears both bits, then sets each from the other: A alone (0x1000) becomes B (0x2000), and both
  // set stay both set.
  buttons = static_cast<std::uint16_t>(buttons & ~(one | other));
  if (has_one) buttons |= other;
  if (has_other) buttons |= one;
  return buttons;
}

}  // namespace

std::array<std::uint8_t, 14> pad_state_payload(int index, const PadSnapshot& snapshot) {
  const PadReading& r = snapshot.reading;
  proto::PadState state{static_cast<std::uint8_t>(index),
                        snapshot.present,
                        r.buttons,
                        r.left_trigger,
                        r.right_trigger,
                        r.left_x,
                        r.left_y,
                        r.right_x,
                        r.right_y};
  return state.encode();
}

PadLoop::PadLoop(PadSource& pads, Sender& sender, const Clock& clock,
                 std::function<std::uint64_t()> micros, PadOptions options,
                 std::function<void()> close)
    : pads_(pads),
      sender_(sender),
      clock_(clock),
      micros_(std::move(micros)),
      options_(options),
      close_(std::move(close)) {
  // Zero stands for the defaults, as it does in the settings.
  if (options_.quit_mask == 0) options_.quit_mask = PadOptions{}.quit_mask;
  if (options_.quit_hold.count() == 0) options_.quit_hold = PadOptions{}.quit_hold;
  auto now = clock_.now();
  for (auto& slot : slots_) {
    slot.last_sent = now;
    slot.next_poll = now;
  }
  // Setting the last ping a second back makes the first pass send a Ping at once.
  last_ping_ = now - std::chrono::seconds(1);
}

bool PadLoop::pass() {
  auto now = clock_.now();
  if (now - last_ping_ >= kPingEvery) {
    sender_.send(proto::PacketKind::Ping, proto::Ping{micros_()}.encode());
    last_ping_ = now;
  }
  pads_.refresh();
  for (int i = 0; i < kPadSlots; ++i) {
    Slot& slot = slots_[i];
    // A slot last sent as present is read every pass; an absent one waits for its next_poll.
    if (!slot.sent.present && now < slot.next_poll) continue;
    PadSnapshot fresh;
    std::uint32_t packet = 0;
    if (auto reading = pads_.read(i)) {
      fresh.present = true;
      fresh.reading = *reading;
      packet = reading->packet;
      std::uint16_t buttons = reading->buttons;
      if (options_.swap_ab) buttons = swap_bits(buttons, pad_button::kA, pad_button::kB);
      if (options_.swap_xy) buttons = swap_bits(buttons, pad_button::kX, pad_button::kY);
      fresh.reading.buttons = buttons;
      // The packet number is kept apart in `packet`, so the snapshot holds only what PadState
      // carries.
      fresh.reading.packet = 0;
    } else {
      slot.next_poll = now + kAbsentRetry;
    }

    // Only slot 0 can quit. Every mask bit must stay held for quit_hold, and releasing any one of
    // them restarts the timer.
    if (i == 0) {
      bool held =
          fresh.present && (fresh.reading.buttons & options_.quit_mask) == options_.quit_mask;
      if (held) {
        if (!held_since_) held_since_ = now;
        if (now - *held_since_ >= options_.quit_hold) {
          close_();
          return false;
        }
      } else {
        held_since_.reset();
      }
    }

    // With forwarding off, states are recorded so that no backlog of changes is sent.
    if (!options_.forward) {
      slot.sent = fresh;
      slot.sent_packet = packet;
      continue;
    }
    // A new packet number counts as a change even when the values are equal. The starting
    // sent_packet of 0xFFFFFFFF makes the first present reading with packet 0 count as changed.
    bool changed = !(fresh == slot.sent) || (fresh.present && packet != slot.sent_packet);
    // An unplugged pad sends one PadState with present false; after that nothing more is sent for
    // the slot until it returns.
    if (changed || (fresh.present && now - slot.last_sent >= kResendEvery)) {
      sender_.send(proto::PacketKind::PadState, pad_state_payload(i, fresh));
      slot.sent = fresh;
      slot.sent_packet = packet;
      slot.last_sent = now;
    }
  }
  return true;
}

void pad_loop(PadLoop& loop, const std::atomic<bool>& stop) {
  // stop is checked before each pass, so a set flag costs at most one more 2 ms sleep.
  while (!stop.load()) {
    if (!loop.pass()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace nyro::client
