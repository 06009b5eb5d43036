// The host's side of one pairing exchange.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/crypto.h"

namespace nyro::host {

struct PairingAnswer {
  crypto::Bytes message;  // the host's SPAKE2 message for the PairAnswer
  crypto::Key key{};      // the pairing key, if the player used the same password
};

// Finishes side B of SPAKE2 with `password` and the player's message; nothing when it fails.
std::optional<PairingAnswer> spake2_answer(std::string_view password,
                                           std::span<const std::uint8_t> player_message);

}  // namespace nyro::host
