/*
 * InputWindow numbers events and keeps the last eight, so each InputPacket repeats them.
 * input_loop takes up to eight waiting events per wake-up, passes them through the window and
 * sends the resulting packet.
 */
#include "client/input/input_loop.h"

namespace nyro::client {

std::vector<std::uint8_t> InputWindow::add(std::span<const proto::InputEvent> events) {
  for (const auto& event : events) {
    // The oldest event leaves first; after ten events the window holds numbers 3 to 10.
    if (window_.size() == kSize) window_.pop_front();
    window_.emplace_back(next_++, event);
  }
  proto::InputPacket packet;
  for (const auto& [number, event] : window_) packet.records.push_back({number, event});
  return packet.encode();
}

void input_loop(Channel<proto::InputEvent>& events, Sender& sender, bool view_only) {
  InputWindow window;
  std::vector<proto::InputEvent> taken;
  while (auto first = events.recv()) {
    // Events are still drained in view-only mode, so the channel does not fill up.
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
