// Cryptographic primitives on libsodium: AEAD, hashes, key derivation and randomness. The AEAD
// that seals session datagrams runs on OpenSSL's libcrypto, which is the faster of the two here
// (bench/seal prints both); both give the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace nyro::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;
using Tag = std::array<std::uint8_t, 16>;
using Digest = std::array<std::uint8_t, 32>;

// libsodium must be initialised once before use; every function here does it on demand.
void init();

ByteView bytes_of(std::string_view text);

void random_bytes(std::span<std::uint8_t> out);
template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> out{};
  random_bytes(out);
  return out;
}
// A uniform value below `bound` (bound > 0).
std::uint32_t random_below(std::uint32_t bound);

Digest sha256(ByteView data);
Digest hmac_sha256(ByteView key, ByteView data);
// HKDF-SHA-256 (RFC 5869); an empty salt means a salt of 32 zero bytes. At most 255*32 bytes.
Bytes hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length);

// The libraries that offer ChaCha20-Poly1305.
enum class AeadLibrary { Sodium, OpenSsl };
// The one seal_detached and open_detached use.
inline constexpr AeadLibrary kAeadLibrary = AeadLibrary::OpenSsl;
const char* library_name(AeadLibrary library);

// ChaCha20-Poly1305 (IETF, 96-bit nonce) with a detached tag, on a chosen library.
Tag seal_detached_on(AeadLibrary library, const Key& key, const Nonce& nonce, ByteView aad,
                     std::span<std::uint8_t> data);
bool open_detached_on(AeadLibrary library, const Key& key, const Nonce& nonce, ByteView aad,
                      std::span<std::uint8_t> data, const Tag& tag);

// ChaCha20-Poly1305 (IETF, 96-bit nonce) with a detached tag. `data` is encrypted in place.
Tag seal_detached(const Key& key, const Nonce& nonce, ByteView aad, std::span<std::uint8_t> data);
// Decrypts `data` in place; false (and `data` unspecified) when the tag does not verify.
bool open_detached(const Key& key, const Nonce& nonce, ByteView aad, std::span<std::uint8_t> data,
                   const Tag& tag);

// Compares in time independent of the contents.
bool equal(ByteView a, ByteView b);
// Overwrites memory that held a secret.
void wipe(std::span<std::uint8_t> secret);

}  // namespace nyro::crypto
