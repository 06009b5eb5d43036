/*
 * Joins a relay room as a player and runs a thread that carries datagrams between the relay and a
 * local UDP socket on 127.0.0.1. dial_relay resolves the server and repeats the join handshake
 * until the relay accepts or give_up passes. It then opens the local socket and hands its address
 * and the forwarding thread to a Route. The thread unwraps the relay's data datagrams for the
 * local peer, wraps the local peer's datagrams for the relay, and re-sends the join every
 * join_every.
 */
#include <functional>
#include <thread>
#include <vector>

#include "link/forwarder.h"
#include "link/relay_socket.h"
#include "link/relay_wire.h"

namespace nyro::link {
namespace {

using Steady = std::chrono::steady_clock;

void relay_forwarder(const std::stop_token& stop, proto::Socket relay, proto::Socket local,
                     proto::SocketAddress relay_address, std::array<std::uint8_t, 21> join,
                     RelayDialOptions options, proto::LineSink& lines) {
  set_nonblocking(relay);
  set_nonblocking(local);
  auto last_join = Steady::now();
  auto last_heard = Steady::now();
  std::optional<proto::SocketAddress> peer;
  // outgoing is one byte larger than buffer, for the data tag placed before a payload of up to
  // 65536 bytes, so write_player_data never has to grow it.
  std::vector<std::uint8_t> buffer(65536), outgoing(65537);
  while (!stop.stop_requested()) {
    bool forwarded = false;
    for (;;) {
      auto got = relay.receive(buffer);
      if (!got) break;
      if (!(got->from == relay_address)) continue;
      last_heard = Steady::now();  // answers and keep-alives count too
      auto payload = relay_wire::read_player_data({buffer.data(), got->size});
      // read_player_data rejects anything shorter than two bytes or without the data tag, so the
      // relay's one-byte answers stop here after refreshing last_heard.
      if (!payload || !peer) continue;  // before the player's first datagram: dropped
      (void)local.send_to(*payload, *peer);
      forwarded = true;
    }
    for (;;) {
      auto got = local.receive(buffer);
      if (!got) break;
      // The first local sender becomes the peer for the thread's whole life, even after it goes
      // quiet.
      if (!peer) peer = got->from;
      if (!(got->from == *peer)) continue;  // only the session that spoke first
      (void)relay.send_to(relay_wire::write_player_data({buffer.data(), got->size}, outgoing),
                          relay_address);
      forwarded = true;
    }
    const auto now = Steady::now();
    // The join is re-sent without waiting for an answer; whatever the relay answers only refreshes
    // last_heard.
    if (now - last_join > options.join_every) {
      last_join = now;
      (void)relay.send_to(join, relay_address);
    }
    if (now - last_heard > options.idle) {
      lines.status(proto::StatusLine("link").word("closed"));
      return;
    }
    if (!forwarded) {
      const int fds[] = {relay.fd(), local.fd()};
      wait_readable(fds, std::chrono::milliseconds(1));
    }
  }
}

}  // namespace

Result<Route> dial_relay(const std::string& server, const RoomId& room, proto::LineSink& lines,
                         const RelayDialOptions& options) {
  auto address = relay_addr(server);
  if (!address) return address.take_error();
  auto relay = roomy_udp("0.0.0.0");
  if (!relay) return relay.take_error();
  const auto join = relay_wire::make_join(room);
  const auto start = Steady::now();
  // Each ask round sends up to options.tries joins and waits 700 ms after each, so with 4 tries a
  // round takes up to 2.8 s; rounds repeat after options.pause until one is accepted or give_up
  // has passed.
  while (!ask(*relay, *address, join, options.tries)) {
    if (Steady::now() - start > options.give_up)
      return fail("the relay server " + server + " did not let us in");
    std::this_thread::sleep_for(options.pause);
  }
  auto local = roomy_udp("127.0.0.1");
  if (!local) return local.take_error();
  auto local_address = local->local_address();
  if (!local_address) return local_address.take_error();
  // std::jthread passes its own stop token as relay_forwarder's first argument; lines goes by
  // reference, so the thread writes to the caller's sink.
  return Route(*local_address, std::jthread(relay_forwarder, std::move(*relay), std::move(*local),
                                            *address, join, options, std::ref(lines)));
}

}  // namespace nyro::link
