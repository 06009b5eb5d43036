// Who is at the other end of a local TCP connection.
#pragma once

#include <sys/types.h>

#include <optional>

namespace nyro::ui {

// The user that owns the peer socket of an accepted IPv4 loopback connection, asked from the
// kernel's socket table by the connection's address pair; nothing when it cannot be learnt
// (the peer is already gone or its program has closed it, or it is not a socket of this
// machine). Asks the socket diagnostics
// first and the table in /proc/net/tcp when they give nothing; when neither lookup can be made,
// says so on stderr once per process.
std::optional<uid_t> peer_uid(int connection);

// The two lookups on their own.
std::optional<uid_t> peer_uid_from_diag(int connection);
std::optional<uid_t> peer_uid_from_table(int connection);

}  // namespace nyro::ui
