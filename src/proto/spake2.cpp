// Written on libsodium's Ed25519 group operations; no packaged C or C++ library speaks this
// variant of SPAKE2, and the peer's messages must match it bit for bit.
#include "proto/spake2.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

namespace nyro::proto {
namespace {

using Point = std::array<std::uint8_t, 32>;
using Scalar = std::array<std::uint8_t, 32>;

// A 48-byte big-endian number reduced mod L, as a little-endian scalar.
Scalar scalar_from_wide(std::span<const std::uint8_t> big_endian) {
  std::array<std::uint8_t, 64> wide{};
  std::reverse_copy(big_endian.begin(), big_endian.end(), wide.begin());
  Scalar out{};
  crypto_core_ed25519_scalar_reduce(out.data(), wide.data());
  sodium_memzero(wide.data(), wide.size());
  return out;
}

// A 48-byte big-endian number reduced mod p = 2^255 - 19, as 32 little-endian bytes.
Point field_from_wide(std::span<const std::uint8_t> big_endian) {
  // Twelve 32-bit limbs, least significant first.
  std::array<std::uint64_t, 12> x{};
  for (std::size_t i = 0; i < 48; ++i) {
    std::size_t bit = 8 * (47 - i);
    x[bit / 32] |= static_cast<std::uint64_t>(big_endian[i]) << (bit % 32);
  }
  // Fold everything from bit 255 up back in: 2^255 = 19 (mod p). Three rounds bring 384 bits
  // below 2^255 + 19 * 2.
  for (int round = 0; round < 3; ++round) {
    std::array<std::uint64_t, 5> high{};
    for (std::size_t i = 0; i < 5; ++i) {
      std::uint64_t next = i < 4 ? x[8 + i] : 0;
      high[i] = ((x[7 + i] >> 31) | (next << 1)) & 0xffffffffULL;
    }
    x[7] &= 0x7fffffffULL;
    for (std::size_t i = 8; i < 12; ++i) x[i] = 0;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < 12; ++i) {
      std::uint64_t sum = carry + x[i] + (i < 5 ? high[i] * 19 : 0);
      x[i] = sum & 0xffffffffULL;
      carry = sum >> 32;
    }
  }
  // Now x < 2^255 + 38; one conditional subtraction of p leaves it below p.
  const std::array<std::uint64_t, 8> p = {0xffffffedULL, 0xffffffffULL, 0xffffffffULL,
                                          0xffffffffULL, 0xffffffffULL, 0xffffffffULL,
                                          0xffffffffULL, 0x7fffffffULL};
  bool at_least_p = x[8] != 0;
  if (!at_least_p) {
    at_least_p = true;
    for (int i = 7; i >= 0; --i) {
      if (x[i] != p[i]) {
        at_least_p = x[i] > p[i];
        break;
      }
    }
  }
  if (at_least_p) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      std::uint64_t subtrahend = p[i] + borrow;
      borrow = x[i] < subtrahend ? 1 : 0;
      x[i] = (x[i] + (borrow << 32) - subtrahend) & 0xffffffffULL;
    }
  }
  Point out{};
  for (std::size_t i = 0; i < 32; ++i) {
    out[i] = static_cast<std::uint8_t>(x[i / 4] >> (8 * (i % 4)));
  }
  return out;
}

// Adds one to a field element below p (wrapping at p, which the search never reaches).
void increment(Point& y) {
  for (std::uint8_t& b : y) {
    if (++b != 0) break;
  }
}

// A group element nobody knows the discrete logarithm of: the seed is expanded with HKDF
// (info "SPAKE2 arbitrary element", 48 bytes) to a y coordinate; successive y values are tried
// until one lies on the curve (taking the even x), and that point times 8 is the element.
Point arbitrary_element(std::string_view seed) {
  crypto::Bytes h = crypto::hkdf_sha256(crypto::bytes_of(seed), {},
                                        crypto::bytes_of("SPAKE2 arbitrary element"), 48);
  Point y = field_from_wide(h);
  for (;;) {
    Point p = y, twice{};
    // The encoding of (even x, y); adding fails when y has no point on the curve.
    bool on_curve = crypto_core_ed25519_add(twice.data(), p.data(), p.data()) == 0 &&
                    crypto_core_ed25519_add(p.data(), twice.data(), twice.data()) == 0 &&
                    crypto_core_ed25519_add(twice.data(), p.data(), p.data()) == 0;
    Point identity{1};
    if (on_curve && twice != identity) return twice;
    increment(y);
  }
}

struct Blinds {
  Point m, n;
};

const Blinds& blinds() {
  static const Blinds b = [] {
    crypto::init();
    return Blinds{arbitrary_element("M"), arbitrary_element("N")};
  }();
  return b;
}

}  // namespace

Spake2::Spake2(Spake2Side side, std::span<const std::uint8_t> password, std::string_view id_a,
               std::string_view id_b)
    : side_(side) {
  crypto::init();
  crypto::Bytes wide = crypto::hkdf_sha256(password, {}, crypto::bytes_of("SPAKE2 pw"), 48);
  pw_scalar_ = scalar_from_wide(wide);
  crypto::wipe(wide);
  pw_hash_ = crypto::sha256(password);
  id_a_hash_ = crypto::sha256(crypto::bytes_of(id_a));
  id_b_hash_ = crypto::sha256(crypto::bytes_of(id_b));

  const Point& blind = side == Spake2Side::A ? blinds().m : blinds().n;
  Point own{}, masked{};
  // A scalar of zero (or a password scalar of zero) has probability 2^-252: draw again.
  for (;;) {
    crypto_core_ed25519_scalar_random(scalar_.data());
    if (crypto_scalarmult_ed25519_base_noclamp(own.data(), scalar_.data()) == 0 &&
        crypto_scalarmult_ed25519_noclamp(masked.data(), pw_scalar_.data(), blind.data()) == 0 &&
        crypto_core_ed25519_add(outbound_.data() + 1, own.data(), masked.data()) == 0) {
      break;
    }
  }
  outbound_[0] = static_cast<std::uint8_t>(side);
}

Spake2::~Spake2() {
  sodium_memzero(scalar_.data(), scalar_.size());
  sodium_memzero(pw_scalar_.data(), pw_scalar_.size());
  sodium_memzero(pw_hash_.data(), pw_hash_.size());
}

Spake2 Spake2::player(std::span<const std::uint8_t> password) {
  return Spake2(Spake2Side::A, password, kPlayerIdentity, kHostIdentity);
}

Spake2 Spake2::host(std::span<const std::uint8_t> password) {
  return Spake2(Spake2Side::B, password, kPlayerIdentity, kHostIdentity);
}

Result<crypto::Key> Spake2::finish(std::span<const std::uint8_t> peer_message) {
  if (finished_) return fail("the key exchange was finished already");
  finished_ = true;
  auto expected = side_ == Spake2Side::A ? Spake2Side::B : Spake2Side::A;
  if (peer_message.size() != kMessageSize) return fail("key exchange message of wrong length");
  if (peer_message[0] != static_cast<std::uint8_t>(expected)) {
    return fail("key exchange message from the wrong side");
  }
  std::span<const std::uint8_t> element = peer_message.subspan(1);
  if (crypto_core_ed25519_is_valid_point(element.data()) != 1) {
    return fail("key exchange message is not a valid group element");
  }
  if (std::equal(element.begin(), element.end(), outbound_.begin() + 1)) {
    return fail("key exchange message reflected back");
  }

  const Point& unblind = side_ == Spake2Side::A ? blinds().n : blinds().m;
  Point masked{}, unmasked{}, shared{};
  if (crypto_scalarmult_ed25519_noclamp(masked.data(), pw_scalar_.data(), unblind.data()) != 0 ||
      crypto_core_ed25519_sub(unmasked.data(), element.data(), masked.data()) != 0 ||
      crypto_scalarmult_ed25519_noclamp(shared.data(), scalar_.data(), unmasked.data()) != 0) {
    return fail("key exchange failed");
  }
  sodium_memzero(scalar_.data(), scalar_.size());

  std::span<const std::uint8_t> own(outbound_.data() + 1, 32);
  std::span<const std::uint8_t> x_msg = side_ == Spake2Side::A ? own : element;
  std::span<const std::uint8_t> y_msg = side_ == Spake2Side::A ? element : own;
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, pw_hash_.data(), pw_hash_.size());
  crypto_hash_sha256_update(&st, id_a_hash_.data(), id_a_hash_.size());
  crypto_hash_sha256_update(&st, id_b_hash_.data(), id_b_hash_.size());
  crypto_hash_sha256_update(&st, x_msg.data(), x_msg.size());
  crypto_hash_sha256_update(&st, y_msg.data(), y_msg.size());
  crypto_hash_sha256_update(&st, shared.data(), shared.size());
  crypto::Key key{};
  crypto_hash_sha256_final(&st, key.data());
  sodium_memzero(shared.data(), shared.size());
  return key;
}

}  // namespace nyro::proto
