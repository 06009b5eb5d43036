// HMAC-SHA-256 and HKDF-SHA-256 against the published test vectors (RFC 4231, RFC 5869).
#include "core/crypto.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace nyro::crypto {
namespace {

std::string hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

Bytes repeat(std::uint8_t value, std::size_t n) { return Bytes(n, value); }
Bytes counting(std::uint8_t from, std::size_t n) {
  Bytes out(n);
  std::iota(out.begin(), out.end(), from);
  return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// An empty text (a span without storage, as an empty file or payload gives) seals and opens.
TEST(Crypto, EmptyTextSealsAndOpens) {
  Key key{};
  key.fill(7);
  Nonce nonce{};
  std::span<std::uint8_t> empty;
  const Tag tag = seal_detached(key, nonce, {}, empty);
  EXPECT_TRUE(open_detached(key, nonce, {}, empty, tag));
  Tag wrong = tag;
  wrong[0] ^= 1;
  EXPECT_FALSE(open_detached(key, nonce, {}, empty, wrong));
}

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
  for (const Case& c : cases) {
    EXPECT_EQ(hex(hkdf_sha256(c.ikm, c.salt, c.info, c.length)), c.okm) << c.name;
  }
  // A shorter output is a prefix of a longer one.
  EXPECT_EQ(hex(hkdf_sha256(repeat(0x0b, 22), {}, {}, 16)),
            std::string(cases[2].okm).substr(0, 32));
}

}  // namespace
}  // namespace nyro::crypto
