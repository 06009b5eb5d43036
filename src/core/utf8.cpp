/*
 * Validates, decodes and repairs UTF-8 byte by byte. sequence_at measures one sequence against the
 * per-lead ranges from lead_of; next decodes it, and valid, trim and without_controls build on
 * next. lossy uses sequence_at directly, so each broken start becomes a single replacement. The
 * remaining functions (prefix, the Latin-1 conversions, bidi stripping) work on raw bytes.
 */
#include "core/utf8.h"

namespace nyro::utf8 {
namespace {

// U+FFFD encoded as UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// For a lead byte: how many continuation bytes follow and the allowed range of the first one
// (the narrower ranges exclude overlong forms, surrogates and code points above U+10FFFF).
struct Lead {
  std::size_t follow;
  unsigned char low;
  unsigned char high;
};

// E0 needs a second byte of A0..BF to exclude overlong forms, ED needs 80..9F to exclude
// surrogates, and F4 needs 80..8F to stay at or below U+10FFFF. Bytes 80..C1 and F5..FF give
// follow 0: they never start a sequence.
Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

// The sequence at `pos`: its length and whether it is a whole valid character. An invalid one
// is its longest broken start (at least one byte).
struct Sequence {
  std::size_t size;
  bool ok;
};

Sequence sequence_at(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {1, true};
  const Lead lead = lead_of(b);
  if (lead.follow == 0) return {1, false};
  // Only the first continuation byte has the narrowed range; every later one is reset to 80..BF.
  unsigned char low = lead.low, high = lead.high;
  std::size_t taken = 0;
  // A sequence cut short by the end of the text stops here too. It counts as a broken start of the
  // bytes taken so far.
  while (taken < lead.follow && pos + 1 + taken < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos + 1 + taken]);
    if (c < low || c > high) break;
    low = 0x80;
    high = 0xBF;
    ++taken;
  }
  // For example, E2 82 followed by 'A' gives {2, false}. The caller then resumes at 'A'.
  return {1 + taken, taken == lead.follow};
}

}  // namespace

std::optional<char32_t> next(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  const Sequence s = sequence_at(text, pos);
  if (!s.ok) return std::nullopt;
  static constexpr unsigned char kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
  // The mask keeps the lead's payload bits for the sequence length. For example, C3 A9 gives 0xC3
  // & 0x1F = 3, then (3 << 6) | 0x29 = U+00E9.
  char32_t value = static_cast<unsigned char>(text[pos]) & kLeadMask[s.size - 1];
  for (std::size_t i = 1; i < s.size; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  pos += s.size;
  return value;
}

bool valid(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!next(text, pos)) return false;
  }
  return true;
}

std::size_t length(std::string_view text) {
  std::size_t count = 0;
  // Counts bytes that are not continuations, which equals the scalar count only for valid text.
  for (unsigned char c : text) count += !continuation(c);
  return count;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view text) {
  // Leading: decode forward.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t pos = start;
    auto c = next(text, pos);
    // Malformed bytes stop the scan, so they are kept as text.
    if (!c || !is_space(*c)) break;
    start = pos;
  }
  text.remove_prefix(start);
  // Trailing: step back to the start of each scalar and decode it.
  while (!text.empty()) {
    std::size_t begin = text.size() - 1;
    // Backs up over at most three continuation bytes to reach the last sequence's lead byte.
    while (begin > 0 && text.size() - begin < 4 &&
           continuation(static_cast<unsigned char>(text[begin]))) {
      --begin;
    }
    std::size_t pos = begin;
    auto c = next(text, pos);
    // `pos != text.size()` rejects a decode that ends before the text does, which happens when the
    // last bytes are malformed.
    if (!c || pos != text.size() || !is_space(*c)) break;
    text.remove_suffix(text.size() - begin);
  }
  return text;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Sequence s = sequence_at(bytes, pos);
    if (s.ok) {
      out.append(bytes.substr(pos, s.size));
    } else {
      out += kReplacement;
    }
    pos += s.size;
  }
  return out;
}

std::string_view prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && continuation(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

std::string from_latin1(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (char ch : latin1) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      // For example, 0xE9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::string to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
    } else if ((b == 0xC2 || b == 0xC3) && i + 1 < text.size()) {
      const auto c = static_cast<unsigned char>(text[i + 1]);
      out.push_back(static_cast<char>(((b & 0x03) << 6) | (c & 0x3F)));
      i += 2;
    } else {
      out.push_back('?');
      ++i;
      while (i < text.size() && continuation(static_cast<unsigned char>(text[i]))) ++i;
    }
  }
  return out;
}

std::string without_bidi_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // U+061C, the Arabic letter mark, does what U+200F does.
    if (i + 1 < text.size() && text[i] == '\xd8' && text[i + 1] == '\x9c') {
      ++i;
      continue;
    }
    if (i + 2 < text.size() && text[i] == '\xe2') {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      const auto third = static_cast<unsigned char>(text[i + 2]);
      // E2 80 8E/8F are U+200E/U+200F, and E2 80 AA..AE are U+202A..U+202E.
      const bool marks =
          second == 0x80 && (third == 0x8e || third == 0x8f || (third >= 0xaa && third <= 0xae));
      // E2 81 A6..A9 are U+2066..U+2069.
      const bool isolates = second == 0x81 && third >= 0xa6 && third <= 0xa9;
      if (marks || isolates) {
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string without_controls(std::string_view bytes) {
  const std::string repaired = lossy(bytes);
  std::string out;
  out.reserve(repaired.size());
  for (std::size_t pos = 0; pos < repaired.size();) {
    const std::size_t start = pos;
    // After lossy every sequence is valid, so next always yields a value. It has already moved
    // `pos`, so `continue` drops the control character.
    if (is_control(*next(repaired, pos))) continue;
    out.append(repaired, start, pos - start);
  }
  return out;
}

}  // namespace nyro::utf8
