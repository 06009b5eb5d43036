// Fuzzes the lenient Base64 decoder of downloaded update chunks against a model of its rules.
//
// Built and run by scripts/fuzz.sh with the other harnesses (tests/fuzz/README.md).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/base64.h"

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = nyro::update::b64_decode(text);

  // The model: drop "=", refuse anything outside the alphabet, then read groups of four from
  // the start, a short last group of one or two characters giving one byte, three giving two.
  std::string kept;
  bool valid = true;
  for (char c : text) {
    if (c == '=') continue;
    if (kAlphabet.find(c) == std::string_view::npos) valid = false;
    kept += c;
  }
  check(decoded.has_value() == valid);
  if (!valid) return 0;
  static constexpr std::size_t kTail[] = {0, 1, 1, 2};
  check(decoded->size() == kept.size() / 4 * 3 + kTail[kept.size() % 4]);
  for (std::size_t i = 0; i < decoded->size(); ++i) {
    // Byte i holds bits 8i .. 8i+7 of the stream of 6-bit values, read from the top.
    std::uint32_t bits = 0;
    const std::size_t group = i / 3;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t at = group * 4 + k;
      const auto value = at < kept.size() ? kAlphabet.find(kept[at]) : 0;
      bits = (bits << 6) | static_cast<std::uint32_t>(value);
    }
    check((*decoded)[i] == static_cast<std::uint8_t>(bits >> (16 - 8 * (i % 3))));
  }
  // What the encoder writes decodes back to the same bytes.
  check(nyro::update::b64_decode(nyro::update::b64_encode(*decoded)) == decoded);
  return 0;
}
