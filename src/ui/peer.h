// Who is at the other end of a local TCP connection.
#pragma once

#include <sys/types.h>

#include <optional>

namespace nyro::ui {

// The user that owns the peer socket of an accepted IPv4 loopback connection, asked from the
// kernel's socket table by the connection's address pair; nothing when it cannot be learnt
// (the peer is already gone, or is not a socket of this machine).
std::optional<uid_t> peer_uid(int connection);

}  // namespace nyro::ui
