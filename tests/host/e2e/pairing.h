// The player's side of PIN pairing for tests.
#pragma once

#include <optional>
#include <string>

#include "host/player_kit.h"
#include "proto/spake2.h"

namespace nyro::test {

// Sends a PairRequest with `pin` and returns the host's raw reply, if any.
inline std::optional<crypto::Bytes> pair_request(TestPlayer& p, const proto::SocketAddress& host,
                                                 const std::string& pin,
                                                 proto::Spake2* exchange = nullptr) {
  std::optional<proto::Spake2> own;
  if (!exchange) exchange = &own.emplace(proto::Spake2::player(crypto::bytes_of(pin)));
  proto::PairRequest request;
  request.token = p.token();
  request.message.assign(exchange->message().begin(), exchange->message().end());
  p.send(request.encode(), host);
  return p.receive(host);
}

// Pairs with `pin`; the key this side made, or nothing when the host gave no PairAnswer.
inline std::optional<crypto::Key> pair_with(TestPlayer& p, const proto::SocketAddress& host,
                                            const std::string& pin) {
  auto exchange = proto::Spake2::player(crypto::bytes_of(pin));
  auto reply = pair_request(p, host, pin, &exchange);
  if (!reply) return std::nullopt;
  auto answer = proto::PairAnswer::parse(*reply);
  if (!answer) return std::nullopt;
  auto key = exchange.finish(answer->message);
  if (!key) return std::nullopt;
  return *key;
}

}  // namespace nyro::test
