// Keys of a session: the hello tag that proves a pair key, and the per-session key.
#pragma once

#include <array>
#include <cstdint>

#include "core/crypto.h"

namespace nyro::proto {

using Nonce16 = std::array<std::uint8_t, 16>;
using HelloTag = std::array<std::uint8_t, 16>;

// HKDF-SHA256: salt client_nonce, key material the pair key, info "nyro hello " + token (u64 LE).
HelloTag hello_tag(const crypto::Key& pair_key, const Nonce16& client_nonce, std::uint64_t token);

// HKDF-SHA256: salt client_nonce then host_nonce, key material the pair key, info
// "oeeu vjhgfev".
crypto::Key session_key(const crypto::Key& pair_key, const Nonce16& client_nonce,
                        const Nonce16& host_nonce);

}  // namespace nyro::proto
