/*
 * Stores keys according to their origin: account keys never, invite keys only for a host without
 * an entry, and local keys always, overwriting any entry.
 */
#include "client/connect/known_hosts.h"

namespace nyro::client {

bool remember_host_key(proto::KeyMap& keys, std::uint64_t host_id, const crypto::Key& key,
                       KeyOrigin origin) {
  switch (origin) {
    case KeyOrigin::account:
      return false;
    case KeyOrigin::invite:
      if (keys.count(host_id) != 0) return false;
      break;
    case KeyOrigin::local:
      break;
  }
  keys[host_id] = key;
  return true;
}

}  // namespace nyro::client
