// SPAKE2 password-authenticated key exchange over the Ed25519 group, as PIN and link pairing
// use it. Messages are 33 bytes: the side ('A' or 'B') and a group element. M and N are the
// elements hashed from the seeds "M" and "N"; the password becomes a scalar through
// HKDF-SHA256 (info "SPAKE2 pw", 48 bytes, big-endian, mod L); the key is
// SHA-256(SHA-256(pw) | SHA-256(idA) | SHA-256(idB) | X | Y | K).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/crypto.h"
#include "core/result.h"

namespace nyro::proto {

// Identities of the two sides of pairing: the player is side A, the host side B.
inline constexpr std::string_view kPlayerIdentity = "romu-ahqzlr";
inline constexpr std::string_view kHostIdentity = "vmwq-usme";

enum class Spake2Side : std::uint8_t { A = 'A', B = 'B' };

// One side of one exchange. Start it, send `message()`, finish it once with the other side's
// message. Equal passwords give equal keys on both sides; a wrong password gives different
// keys, which only a later use of the key reveals.
class Spake2 {
 public:
  static constexpr std::size_t kMessageSize = 33;
  using Message = std::array<std::uint8_t, kMessageSize>;

  // Draws the secret scalar from the system's secure random source.
  Spake2(Spake2Side side, std::span<const std::uint8_t> password, std::string_view id_a,
         std::string_view id_b);
  ~Spake2();
  Spake2(Spake2&&) = default;
  Spake2& operator=(Spake2&&) = default;

  // The pairing exchange of the session protocol (identities above).
  static Spake2 player(std::span<const std::uint8_t> password);
  static Spake2 host(std::span<const std::uint8_t> password);

  const Message& message() const { return outbound_; }

  // The shared 32-byte key, or a failure for a malformed message, one from the same side, our
  // own message reflected back, or a second call.
  Result<crypto::Key> finish(std::span<const std::uint8_t> peer_message);

 private:
  Spake2Side side_;
  std::array<std::uint8_t, 32> scalar_{};     // the secret x (side A) or y (side B)
  std::array<std::uint8_t, 32> pw_scalar_{};  // the password as a scalar
  crypto::Digest pw_hash_{};
  crypto::Digest id_a_hash_{};
  crypto::Digest id_b_hash_{};
  Message outbound_{};
  bool finished_ = false;
};

}  // namespace nyro::proto
