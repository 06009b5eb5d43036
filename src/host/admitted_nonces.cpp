/*
 * Keeps up to limit_ nonces, evicting the oldest; repeats keep their place, and a zero limit keeps
 * none.
 */
#include "host/admitted_nonces.h"

namespace nyro::host {

void AdmittedNonces::add(const proto::Nonce16& nonce) {
  if (limit_ == 0 || !seen_.insert(nonce).second) return;
  order_.push_back(nonce);
  if (order_.size() > limit_) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
}

}  // namespace nyro::host
