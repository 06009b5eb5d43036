/*
 * Runs the host's side of SPAKE2 on a player's message, returning the host's message together with
 * the shared key.
 */
#include "host/spake2_answer.h"

#include "proto/spake2.h"

namespace nyro::host {

std::optional<PairingAnswer> spake2_answer(std::string_view password,
                                           std::span<const std::uint8_t> player_message) {
  auto exchange = proto::Spake2::host(crypto::bytes_of(password));
  auto key = exchange.finish(player_message);
  // When finish fails, nothing is returned, not even the host's message.
  if (!key) return std::nullopt;
  PairingAnswer answer;
  answer.message.assign(exchange.message().begin(), exchange.message().end());
  answer.key = *key;
  return answer;
}

}  // namespace nyro::host
