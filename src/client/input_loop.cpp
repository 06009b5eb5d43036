/*
 * Packs the player's input events into a sliding window of the last kSize numbered events and
 * sends the whole window in every input packet, so each event rides in several packets. input_loop
 * takes one event, drains up to kSize already queued, adds them to the window and hands the packet
 * to the Sender. When view_only is set, events are read and discarded.
 */
#include "client/input_loop.h"

namespace nyro::client {

namespace {

// Little-endian, low byte first: 0x01020304 is written as 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> InputWindow::add(std::span<const proto::InputEvent> events) {
  for (const auto& event : events) {
    if (window_.size() == kSize) window_.pop_front();
    window_.emplace_back(next_++, event);
  }
  std::vector<std::uint8_t> packet;
  // One count byte, then 13 bytes per event: a 4-byte number, the tag byte, and a and b at 4 bytes
  // each.
  packet.reserve(1 + kSize * 13);
  packet.push_back(static_cast<std::uint8_t>(window_.size()));
  for (const auto& [number, event] : window_) {
    put_u32(packet, number);
    packet.push_back(event.tag);
    put_u32(packet, static_cast<std::uint32_t>(event.a));
    put_u32(packet, static_cast<std::uint32_t>(event.b));
  }
  return packet;
}

void input_loop(Channel<proto::InputEvent>& events, Sender& sender, bool view_only) {
  InputWindow window;
  std::vector<proto::InputEvent> taken;
  // The loop runs until recv yields nothing.
  while (auto first = events.recv()) {
    if (view_only) continue;
    taken.clear();
    taken.push_back(*first);
    while (taken.size() < InputWindow::kSize) {
      auto more = events.try_recv();
      if (!more) break;
      taken.push_back(*more);
    }
    auto packet = window.add(taken);
    sender.send(proto::PacketKind::InputPacket, packet);
  }
}

}  // namespace nyro::client
