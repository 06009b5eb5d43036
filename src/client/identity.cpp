/*
 * Thin wrappers: the token comes from proto::persistent_id on "client_token.txt", and local_ips
 * turns the one optional local address into a vector of zero or one entries.
 */
#include "client/identity.h"

#include "proto/config.h"
#include "proto/local_address.h"

namespace nyro::client {

std::uint64_t client_token() { return proto::persistent_id("client_token.txt"); }

std::vector<proto::SocketAddress> local_ips() {
  auto address = proto::local_address();
  if (!address) return {};
  return {*address};
}

}  // namespace nyro::client
