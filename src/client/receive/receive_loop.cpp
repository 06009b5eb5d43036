/*
 * Reads datagrams with a 100 ms timeout, so the stop flag, the Receiver's periodic work and its
 * silence check all run even when nothing arrives. Datagrams that do not open as the host's under
 * the link are skipped. receive_thread reports a failure on standard error and then always closes
 * the window.
 */
#include "client/receive/receive_loop.h"

#include <vector>

namespace nyro::client {

Status receive_loop(const proto::Socket& socket, const proto::Link& link, Receiver& receiver,
                    const std::atomic<bool>& stop) {
  (void)socket.set_read_timeout(std::chrono::milliseconds(100));
  std::vector<std::uint8_t> buffer(70000);
  for (;;) {
    if (stop.load()) return {};
    if (auto ready = receiver.before_receive(); !ready) return ready;
    auto got = socket.receive(buffer);
    if (!got) {
      // Any failed read leads to the silence check; short of too long, the loop just reads again.
      if (receiver.silent_too_long()) return fail("lost connection to the PC");
      continue;
    }
    auto opened = proto::open_from_host(link, got->from, std::span(buffer).first(got->size));
    if (!opened) continue;
    receiver.opened();
    if (receiver.handle(opened->kind, opened->payload) == Receiver::Outcome::bye) {
      // A Bye received after stop is set ends the loop as a normal stop.
      if (stop.load()) return {};
      return fail("the PC ended the session");
    }
  }
}

void receive_thread(const proto::Socket& socket, const proto::Link& link, Receiver& receiver,
                    const std::atomic<bool>& stop, WindowPort& window, Lines& lines) {
  if (auto ended = receive_loop(socket, link, receiver, stop); !ended) {
    lines.err("NYRO: " + ended.error());
  }
  window.close();
}

}  // namespace nyro::client
