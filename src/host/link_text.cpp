#include "host/link_text.h"

#include "proto/hex.h"

namespace nyro::host {

std::string link_text(const link::Hosted& offer) {
  if (offer.code) return *offer.code;
  if (!offer.url.empty()) {
    std::string text = offer.url + "/#k=" + offer.key;
    if (offer.relay)
      text += "&r=" + proto::to_hex(offer.relay->room()) + "&s=" + offer.relay->server();
    return text;
  }
  if (offer.relay)
    return "nyro://" + offer.relay->server() + "/#k=" + offer.key +
           "&r=" + proto::to_hex(offer.relay->room());
  return {};
}

}  // namespace nyro::host
