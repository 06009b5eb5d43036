/*
 * Checks the update code's Base64 codec. Decoding skips '=' wherever it appears and accepts
 * unpadded tails, but refuses any character outside the standard alphabet. Encoding pads its
 * output, and that output decodes back to the input across sizes.
 */
#include "update/base64.h"

#include <gtest/gtest.h>

#include "support/seeded_bytes.h"

namespace nyro::update {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A lone "Q" still yields one byte: Q is 16, and its six bits 010000, placed at the top of a byte,
// give 0x40.
TEST(Base64, DecodesLenientlyAndRefusesOtherCharacters) {
  // An empty optional marks text the decoder must refuse, such as a space, a newline, a non-ASCII
  // byte or the URL-safe '-' and '_'.
  const struct {
    const char* text;
    std::optional<Bytes> bytes;
  } cases[] = {
      {"", Bytes{}},
      {"QQ==", Bytes{0x41}},
      {"QQ", Bytes{0x41}},
      {"Q", Bytes{0x40}},
      {"QUI=", Bytes{0x41, 0x42}},
      {"QUJD", Bytes{0x41, 0x42, 0x43}},
      {"=Q=U=J=D=", Bytes{0x41, 0x42, 0x43}},
      {"QUJDQQ", Bytes{0x41, 0x42, 0x43, 0x41}},
      {"QUJDQ", Bytes{0x41, 0x42, 0x43, 0x40}},
      {"+/+/", Bytes{0xfb, 0xff, 0xbf}},
      {"====", Bytes{}},
      {"!!!!", std::nullopt},
      {"QU JD", std::nullopt},
      {"QUJD\n", std::nullopt},
      {"-_-_", std::nullopt},
      {"QUJ\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(b64_decode(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(Base64, EncodesWithPaddingAndReadsItsOwnOutputBack) {
  EXPECT_EQ(b64_encode(Bytes{}), "");
  EXPECT_EQ(b64_encode(Bytes{0x41}), "QQ==");
  EXPECT_EQ(b64_encode(Bytes{0x41, 0x42}), "QUI=");
  EXPECT_EQ(b64_encode(Bytes{0xfb, 0xff, 0xbf}), "+/+/");
  for (std::size_t size : {1u, 2u, 3u, 100u, 150000u}) {
    const Bytes bytes = test::seeded_bytes(size, static_cast<std::uint32_t>(size));
    EXPECT_EQ(b64_decode(b64_encode(bytes)), bytes) << size;
  }
}

}  // namespace
}  // namespace nyro::update
