#include "proto/utf8.h"

namespace nyro::proto {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the valid sequence starting at `i`, or the length of the maximal invalid prefix
// (at least 1) negated, so that each broken sequence becomes one replacement character.
long sequence(std::span<const std::uint8_t> s, std::size_t i) {
  std::uint8_t b = s[i];
  if (b < 0x80) return 1;
  std::size_t need;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -static_cast<long>(k);
    std::uint8_t c = s[i + k];
    bool ok = k == 1 ? (c >= low && c <= high) : continuation(c);
    if (!ok) return -static_cast<long>(k);
  }
  return static_cast<long>(need + 1);
}

}  // namespace

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    long n = sequence(bytes, i);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(kReplacement);
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && continuation(static_cast<std::uint8_t>(text[end]))) --end;
  return text.substr(0, end);
}

}  // namespace nyro::proto
