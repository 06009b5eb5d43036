// The player's presence between its admission and its first messages of the session. Saving
// the host's key, opening the window and the decoder can take seconds on a slow or busy device,
// while the host drops a player it has not heard from for 5 s; the host takes a repetition of
// the Hello that admitted a player as a sign of life, so that Hello is sent again once a second
// until the session runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "proto/socket.h"
#include "proto/socket_address.h"

namespace nyro::client {

class KeepAdmitted {
 public:
  // Sends `hello` to `host` at once and then every `every` until destroyed. `socket` must outlive
  // this object.
  KeepAdmitted(const proto::Socket& socket, const proto::SocketAddress& host,
               std::vector<std::uint8_t> hello,
               std::chrono::milliseconds every = std::chrono::seconds(1));
  ~KeepAdmitted();
  KeepAdmitted(const KeepAdmitted&) = delete;
  KeepAdmitted& operator=(const KeepAdmitted&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace nyro::client
