#include "ui/peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "core/fd.h"
#include "ui/http.h"

namespace nyro::ui {
namespace {

// A loopback connection made by this process: both ends' owner is this user, from either end;
// a socket that is not connected has no owner to find.
TEST(PeerOwner, EveryLookupFindsThisUserFromEitherEnd) {
  auto listener = listen_local(0);
  ASSERT_TRUE(listener) << listener.error();
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener->get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  Fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  Fd server(accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(server.get(), 0);
  Fd unconnected(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));

  const struct {
    const char* name;
    std::function<std::optional<uid_t>(int)> lookup;
  } lookups[] = {
      {"diagnostics", peer_uid_from_diag},
      {"table", peer_uid_from_table},
      {"both", peer_uid},
  };
  for (const auto& l : lookups) {
    EXPECT_EQ(l.lookup(server.get()), geteuid()) << l.name << " from the server's end";
    EXPECT_EQ(l.lookup(client.get()), geteuid()) << l.name << " from the client's end";
    EXPECT_EQ(l.lookup(unconnected.get()), std::nullopt) << l.name;
  }
  // Once the client's program has closed its end, the kernel shows that socket as root's: its
  // owner is unknown, whoever runs this test.
  client.close();
  for (const auto& l : lookups) {
    EXPECT_EQ(l.lookup(server.get()), std::nullopt) << l.name << " after the client closed";
  }
}

}  // namespace
}  // namespace nyro::ui
