/*
 * Decodes Base64 leniently by hand and encodes it through libsodium's original variant. The
 * decoder puts six bits per character into a 24-bit group and emits bytes each time four
 * characters fill it.
 */
#include "update/base64.h"

#include <sodium.h>

#include "core/crypto.h"

namespace nyro::update {

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // -1 marks any character outside the standard alphabet.
  return -1;
}

}  // namespace

// Written by hand: the download format takes padding anywhere and short final groups, which
// the strict decoders of libraries refuse.
std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t group = 0;
  int count = 0;
  auto flush = [&] {
    if (count == 0) return;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    // A short final group of two characters yields one byte and three yield two; a lone character
    // also yields one byte, made from its six bits alone.
    if (count >= 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (count == 4) out.push_back(static_cast<std::uint8_t>(group));
    group = 0;
    count = 0;
  };
  for (char c : text) {
    if (c == '=') continue;
    const int value = sextet(c);
    if (value < 0) return std::nullopt;
    // Example: a first character 'B' (value 1) lands at bits 18 to 23, so the group becomes 1 <<
    // 18.
    group |= static_cast<std::uint32_t>(value) << (18 - 6 * count);
    if (++count == 4) flush();
  }
  flush();
  return out;
}

std::string b64_encode(std::span<const std::uint8_t> bytes) {
  crypto::init();
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.pop_back();  // the terminating zero
  return out;
}

}  // namespace nyro::update
