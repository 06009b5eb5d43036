/*
 * Runs the player's side of one SPAKE2 pairing over UDP. It builds a PairRequest from the
 * exchange's first message and sends it to the host once. It then polls the socket until a
 * PairAnswer arrives from the host's address or the wait runs out, and finishes the exchange with
 * that answer to get the shared key.
 */
#include "client/connect/pairing.h"

#include <vector>

#include "proto/handshake.h"
#include "proto/spake2.h"

namespace nyro::client {

Result<crypto::Key> pair(const proto::Socket& socket, const proto::SocketAddress& host,
                         std::uint64_t token, std::span<const std::uint8_t> password,
                         std::chrono::milliseconds wait) {
  proto::Spake2 exchange = proto::Spake2::player(password);
  proto::PairRequest request;
  request.token = token;
  request.message.assign(exchange.message().begin(), exchange.message().end());
  (void)socket.send_to(request.encode(), host);
  (void)socket.set_read_timeout(std::chrono::milliseconds(300));
  // The request is never resent. Each receive blocks for at most 300 ms, so the deadline is
  // checked at least that often.
  auto deadline = std::chrono::steady_clock::now() + wait;
  // An answer that does not fit is skipped (the socket reports the truncation).
  std::vector<std::uint8_t> buffer(512);
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = socket.receive(buffer);
    // Failed receives, including read timeouts, and datagrams from any other address are skipped.
    if (!got || !(got->from == host)) continue;
    auto answer = proto::PairAnswer::parse(std::span(buffer).first(got->size));
    if (!answer) continue;
    auto key = exchange.finish(answer->message);
    // A PairAnswer that parses but cannot finish the exchange ends the pairing rather than waiting
    // for another answer.
    if (!key) return fail("pairing failed");
    return *key;
  }
  return fail(host.to_string() + " did not answer the pairing request");
}

}  // namespace nyro::client
