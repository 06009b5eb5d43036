/*
 * Converts copied text between byte forms. valid_utf8 walks the input one sequence at a time,
 * using a lead-byte table to check each sequence. Latin-1 conversion maps each byte to one or two
 * UTF-8 bytes and back.
 */
#include "clip/utf8.h"

#include <cstdint>

namespace nyro::clip {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// For a lead byte: how many continuation bytes follow and the allowed range of the first one
// (the narrower ranges exclude overlong forms, surrogates and code points above U+10FFFF).
struct Lead {
  int follow;
  std::uint8_t low;
  std::uint8_t high;
};

// Bytes 80 to C1 and F5 to FF are never lead bytes and get follow 0.
Lead lead_of(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    Lead lead = lead_of(b);
    if (lead.follow == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::uint8_t low = lead.low, high = lead.high;
    int taken = 0;
    while (taken < lead.follow && j < bytes.size()) {
      auto c = static_cast<std::uint8_t>(bytes[j]);
      if (c < low || c > high) break;
      // Only the first continuation byte has the narrowed range; later ones take any of 80 to BF.
      low = 0x80;
      high = 0xBF;
      ++j;
      ++taken;
    }
    if (taken == lead.follow) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    // The checked bytes go as one unit: E0 80 stops at 80, which is below A0, so E0 alone becomes
    // one U+FFFD and 80 is then handled as a stray byte, giving a second one.
    i = j;
  }
  return out;
}

std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (char ch : latin1) {
    auto b = static_cast<std::uint8_t>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      // The byte E9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
    } else if ((b == 0xC2 || b == 0xC3) && i + 1 < text.size()) {
      auto c = static_cast<std::uint8_t>(text[i + 1]);
      // C3 A9 gives (3 << 6) | 0x29 = E9; only C2 and C3 lead to code points below 100 hex.
      out.push_back(static_cast<char>(((b & 0x03) << 6) | (c & 0x3F)));
      i += 2;
    } else {
      out.push_back('?');
      ++i;
      while (i < text.size() && (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

}  // namespace nyro::clip
