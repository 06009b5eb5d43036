// The receive thread's loop: reads the host's datagrams from the session socket, keeps only
// those of the host that open under the session key, and hands them to the Receiver.
#pragma once

#include <atomic>

#include "client/receive/receiver.h"
#include "core/result.h"
#include "proto/link.h"
#include "proto/socket.h"

namespace nyro::client {

// Runs until `stop` is set (success), the host says goodbye ("the PC ended the session"), the
// host falls silent ("lost connection to the PC") or the video fails.
Status receive_loop(const proto::Socket& socket, const proto::Link& link, Receiver& receiver,
                    const std::atomic<bool>& stop);

// The receive thread's body: the loop, then "NYRO: {error}" on standard error when it failed,
// then in every case the window is asked to close.
void receive_thread(const proto::Socket& socket, const proto::Link& link, Receiver& receiver,
                    const std::atomic<bool>& stop, WindowPort& window, Lines& lines);

}  // namespace nyro::client
