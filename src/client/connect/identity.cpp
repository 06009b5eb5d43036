/*
 * Wraps proto::local_address as a list: one address, or empty without one.
 */
#include "client/connect/identity.h"

#include "proto/local_address.h"

namespace nyro::client {

std::vector<proto::SocketAddress> local_ips() {
  auto address = proto::local_address();
  if (!address) return {};
  return {*address};
}

}  // namespace nyro::client
