#include "host/proven_nonces.h"

#include <algorithm>

namespace nyro::host {

bool ProvenNonces::is_copy(const proto::Nonce16& nonce, const proto::SocketAddress& from) const {
  const auto it = entries_.find(nonce);
  if (it == entries_.end()) return false;
  return it->second.admitted || !(it->second.from == from);
}

void ProvenNonces::proved(const proto::Nonce16& nonce, const proto::SocketAddress& from) {
  if (limit_ == 0 || !entries_.try_emplace(nonce, Entry{from, false}).second) return;
  proved_order_.push_back(nonce);
  trim(proved_order_);
}

void ProvenNonces::admitted(const proto::Nonce16& nonce, const proto::SocketAddress& from) {
  if (limit_ == 0) return;
  auto [it, added] = entries_.try_emplace(nonce, Entry{from, true});
  if (!added) {
    if (it->second.admitted) return;
    it->second.admitted = true;
    // Admitted nonces have a place of their own, which flooding with proven hellos cannot take.
    if (auto at = std::find(proved_order_.begin(), proved_order_.end(), nonce);
        at != proved_order_.end())
      proved_order_.erase(at);
  }
  admitted_order_.push_back(nonce);
  trim(admitted_order_);
}

void ProvenNonces::trim(std::deque<proto::Nonce16>& order) {
  while (order.size() > limit_) {
    entries_.erase(order.front());
    order.pop_front();
  }
}

}  // namespace nyro::host
