// HMAC-SHA-256, HKDF-SHA-256 and ChaCha20-Poly1305 against the published test vectors (RFC 4231,
// RFC 5869, RFC 8439), the AEAD on both libraries that offer it.
#include "core/crypto.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace nyro::crypto {
namespace {

// Lower-case hex, two digits per byte, high nibble first. For example, byte 0xab gives "ab", which
// matches the form of the expected strings.
std::string hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Builds a run of n copies of value.
Bytes repeat(std::uint8_t value, std::size_t n) { return Bytes(n, value); }
// Bytes that count up from `from`. For example, counting(0xb0, 80) runs from 0xb0 to exactly 0xff.
Bytes counting(std::uint8_t from, std::size_t n) {
  Bytes out(n);
  std::iota(out.begin(), out.end(), from);
  return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Crypto, HmacSha256Rfc4231) {
  struct Case {
    const char* name;
    Bytes key, data;
    const char* mac;
  };
  const Case cases[] = {
      {"1", repeat(0x0b, 20), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", repeat(0xaa, 20), repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"6 (key longer than a block)", repeat(0xaa, 131),
       text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7 (key and data longer than a block)", repeat(0xaa, 131),
       text("This is a test using a larger than block-size key and a larger than block-size "
            "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  // The case name is printed on failure, so a mismatch points to its vector.
  for (const Case& c : cases) EXPECT_EQ(hex(hmac_sha256(c.key, c.data)), c.mac) << c.name;
}

TEST(Crypto, HkdfSha256Rfc5869) {
  struct Case {
    const char* name;
    Bytes ikm, salt, info;
    std::size_t length;
    const char* okm;
  };
  const Case cases[] = {
      {"1", repeat(0x0b, 22), counting(0x00, 13), counting(0xf0, 10), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"2 (long inputs, three blocks)", counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80),
       82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"3 (no salt, no info)",
       repeat(0x0b, 22),
       {},
       {},
       42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  // Lengths of 42 and 82 bytes ask for output that does not end on a 32-byte hash boundary.
  for (const Case& c : cases) {
    EXPECT_EQ(hex(hkdf_sha256(c.ikm, c.salt, c.info, c.length)), c.okm) << c.name;
  }
  // A shorter output is a prefix of a longer one.
  EXPECT_EQ(hex(hkdf_sha256(repeat(0x0b, 22), {}, {}, 16)),
            std::string(cases[2].okm).substr(0, 32));
}

// Reads pairs of hex digits. Because the loop needs i + 1 < size, a trailing odd digit is ignored.
// std::stoi throws on characters that are not hex.
Bytes from_hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Every AEAD test runs once per library in this list.
const AeadLibrary kLibraries[] = {AeadLibrary::Sodium, AeadLibrary::OpenSsl};

TEST(Crypto, ChaCha20Poly1305Rfc8439OnBothLibraries) {
  Key key{};
  // Each key byte counts up by one from 0x80.
  std::iota(key.begin(), key.end(), std::uint8_t{0x80});
  const Bytes nonce_bytes = from_hex("070000004041424344454647");
  Nonce nonce{};
  // The 12 parsed bytes are copied into the fixed-size nonce, which starts out zeroed.
  std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
  const Bytes aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const Bytes plain = text(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.");
  const std::string cipher =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69"
      "da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad67594"
      "5585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116";
  for (AeadLibrary library : kLibraries) {
    SCOPED_TRACE(library_name(library));
    // Sealing works in place, so each library starts from a fresh copy of the plain text.
    Bytes data = plain;
    // The tag comes back separately from the ciphertext left in `data`.
    const Tag tag = seal_detached_on(library, key, nonce, aad, data);
    EXPECT_EQ(hex(data), cipher);
    EXPECT_EQ(hex(tag), "1ae10b594f09e26a7e902ecbd0600691");
    // Opening in place must give back the exact plain text.
    ASSERT_TRUE(open_detached_on(library, key, nonce, aad, data, tag));
    EXPECT_EQ(data, plain);
  }
}

// Each library opens what the other sealed, at every datagram size that matters, and both turn
// away a changed byte, a changed tag and other associated data.
TEST(Crypto, BothLibrariesSealTheSameBytesAndRefuseTampering) {
  Key key{};
  key.fill(9);
  Nonce nonce{};
  nonce[0] = 1;
  const Bytes aad{1};
  // Sizes 63 and 64 sit at the edge of one 64-byte ChaCha20 block, and 0 leaves only the
  // associated data to authenticate.
  for (std::size_t size : {0u, 1u, 63u, 64u, 1200u, 1217u}) {
    SCOPED_TRACE(size);
    const Bytes plain = counting(3, size);
    Bytes by_sodium = plain, by_openssl = plain;
    const Tag t1 = seal_detached_on(AeadLibrary::Sodium, key, nonce, aad, by_sodium);
    const Tag t2 = seal_detached_on(AeadLibrary::OpenSsl, key, nonce, aad, by_openssl);
    // Both libraries must give identical ciphertext and tags, which is why one ciphertext and t1
    // are enough to try on each library below.
    EXPECT_EQ(by_sodium, by_openssl);
    EXPECT_EQ(t1, t2);
    for (AeadLibrary library : kLibraries) {
      Bytes data = by_sodium;
      EXPECT_TRUE(open_detached_on(library, key, nonce, aad, data, t1));
      EXPECT_EQ(data, plain);
      Tag wrong = t1;
      // Flips the lowest bit of the tag's last byte.
      wrong[15] ^= 1;
      data = by_sodium;
      EXPECT_FALSE(open_detached_on(library, key, nonce, aad, data, wrong));
      data = by_sodium;
      // The same bytes and tag are tried with different associated data.
      EXPECT_FALSE(open_detached_on(library, key, nonce, Bytes{2}, data, t1));
      // With size 0 there is no ciphertext byte to change, so only the tag and associated data are
      // tampered with.
      if (size > 0) {
        data = by_sodium;
        // Flips the top bit of the middle byte. For size 1 that is byte 0.
        data[size / 2] ^= 0x80;
        EXPECT_FALSE(open_detached_on(library, key, nonce, aad, data, t1));
      }
    }
  }
}

}  // namespace
}  // namespace nyro::crypto
