#include "host/room.h"

#include <algorithm>
#include <string>

#include "host/stream/fanout.h"

namespace nyro::host {

void Room::leave(std::size_t index, std::string_view reason) {
  if (index >= guests.size()) return;
  Guest guest = std::move(guests[index]);
  guests.erase(guests.begin() + static_cast<std::ptrdiff_t>(index));
  fanout->remove(guest.link.get());
  guest.link->send(proto::PacketKind::Bye, {});
  out_.print("[host] " + guest.label + " (" + guest.link->peer().ip_text() + ") left" +
             std::string(reason));
  out_.status(proto::StatusLine("left").field("token", guest.token));
  guest = Guest{};  // pads unplugged, microphone closed, link released
  if (!guests.empty()) return;
  stop_pipeline(std::move(pipeline));
  if (mode_change) restore_display();
  if (virtual_screen) {
    display_.release_virtual_screen();
    virtual_screen = false;
  }
  out_.status(proto::StatusLine("ended"));
}

void Room::apply_rate() {
  if (!pipeline) return;
  std::uint32_t effective = pipeline->config.bitrate_kbps;
  for (const auto& g : guests)
    if (g.requested_rate != 0) effective = std::min(effective, g.requested_rate);
  if (effective == pipeline->applied_rate) return;
  pipeline->applied_rate = effective;
  pipeline->shared->pending_bitrate_kbps = effective;
  out_.status(proto::StatusLine("rate")
                  .field("kbps", effective)
                  .field("full", pipeline->config.bitrate_kbps));
}

void Room::restore_display() {
  display_.restore();
  mode_change = false;
  out_.print("[display] screen restored");
  out_.status(proto::StatusLine("display").word("restored"));
}

}  // namespace nyro::host
