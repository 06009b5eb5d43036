#include "host/link_text.h"

namespace nyro::host {

namespace {
std::string room_hex(const link::RoomId& room) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : room) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}
}  // namespace

std::string link_text(const link::Hosted& offer) {
  if (offer.code) return *offer.code;
  if (!offer.url.empty()) {
    std::string text = offer.url + "/#k=" + offer.key;
    if (offer.relay) text += "&r=" + room_hex(offer.relay->room()) + "&s=" + offer.relay->server();
    return text;
  }
  if (offer.relay)
    return "nyro://" + offer.relay->server() + "/#k=" + offer.key +
           "&r=" + room_hex(offer.relay->room());
  return {};
}

}  // namespace nyro::host
