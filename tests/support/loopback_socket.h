// A UDP socket on 127.0.0.1 and a free port, for tests that play one side of a conversation.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "proto/socket.h"
#include "proto/socket_address.h"

namespace nyro::test {

// Fails the running test when none can be opened.
inline proto::Socket loopback_socket() {
  auto socket = proto::make_socket_at(*proto::SocketAddress::parse_ip("127.0.0.1", 0));
  EXPECT_TRUE(socket) << (socket ? "" : socket.error());
  return std::move(*socket);
}

}  // namespace nyro::test
