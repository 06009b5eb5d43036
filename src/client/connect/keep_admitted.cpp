/*
 * A background thread resends the admitting Hello to the host until the destructor sets done_ and
 * wakes it. The thread holds mu_ except while it waits.
 */
#include "client/connect/keep_admitted.h"

#include <utility>

namespace nyro::client {

KeepAdmitted::KeepAdmitted(const proto::Socket& socket, const proto::SocketAddress& host,
                           std::vector<std::uint8_t> hello, std::chrono::milliseconds every) {
  thread_ = std::thread([this, &socket, host, hello = std::move(hello), every] {
    std::unique_lock lock(mu_);
    while (!done_) {
      (void)socket.send_to(hello, host);  // a lost one is followed by the next
      // The predicate ends the wait at once when done_ is set, even for a notify that came before
      // the wait.
      wake_.wait_for(lock, every, [this] { return done_; });
    }
  });
}

KeepAdmitted::~KeepAdmitted() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

}  // namespace nyro::client
