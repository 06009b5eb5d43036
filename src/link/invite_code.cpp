/*
 * Makes and reads invite codes. A new code is 16 random bytes spelled five bits at a time in
 * kCodeAlphabet and shown as "NYRO-" groups of four. normalize_code reads a pasted code back
 * forgivingly, and code_room hashes the normalized code into a room id, so host and player reach
 * the same room from the code alone. new_secret spells 16 random bytes in a URL-safe alphabet as a
 * pairing key.
 */
#include "link/invite_code.h"

#include <algorithm>

#include "core/crypto.h"
#include "core/utf8.h"
#include "proto/hex.h"

namespace nyro::link {
namespace {

constexpr std::size_t kMaxCopiedText = 2000;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// 128 bits give 25 full 5-bit characters plus one from the last 3 bits: 26 characters. The 0xfff
// mask is enough because at most 4 leftover bits plus 8 new ones are held.
std::string encode_code(const std::array<std::uint8_t, 16>& bytes) {
  std::string code;
  code.reserve(kCodeLength);
  unsigned bits = 0;
  int count = 0;
  for (std::uint8_t b : bytes) {
    bits = (bits << 8 | b) & 0xfff;
    count += 8;
    while (count >= 5) {
      count -= 5;
      code.push_back(kCodeAlphabet[(bits >> count) & 31]);
    }
  }
  code.push_back(kCodeAlphabet[(bits << (5 - count)) & 31]);  // 3 bits left, two zeros appended
  return code;
}

std::string new_code() { return encode_code(crypto::random_array<16>()); }

std::string pretty_code(std::string_view code) {
  std::string text = "NYRO";
  // An 8-character code "ABCDEFGH" becomes "NYRO-ABCD-EFGH"; a short last group is kept as it is.
  for (std::size_t i = 0; i < code.size(); i += 4) {
    text += '-';
    text += code.substr(i, 4);
  }
  return text;
}

std::optional<std::string> normalize_code(std::string_view text) {
  std::string_view rest = utf8::trim(text);
  // Only an all-lowercase or all-uppercase scheme prefix is stripped.
  if (rest.starts_with("nyro://join/") || rest.starts_with("NYRO://JOIN/")) rest.remove_prefix(12);
  std::string upper_text;
  upper_text.reserve(rest.size());
  for (char c : rest) upper_text.push_back(upper(c));
  std::string_view body = upper_text;
  if (body.starts_with("NYRO")) {
    if (body.size() == 4) return std::nullopt;
    body.remove_prefix(4);
  }
  std::string code;
  std::size_t pos = 0;
  while (pos < body.size()) {
    auto c = utf8::next(body, pos);
    if (!c) return std::nullopt;
    // Spaces, ASCII hyphens and the Unicode dashes U+2010 to U+2015 are skipped, so the grouping
    // in any typing reads the same.
    if (*c == U' ' || *c == U'-' || (*c >= 0x2010 && *c <= 0x2015)) continue;
    if (*c == U'I' || *c == U'L') {
      code.push_back('1');
    } else if (*c == U'O') {
      code.push_back('0');
    } else if (*c < 128 && kCodeAlphabet.find(static_cast<char>(*c)) != std::string_view::npos) {
      code.push_back(static_cast<char>(*c));
    } else {
      return std::nullopt;
    }
    if (code.size() > kCodeLength) return std::nullopt;
  }
  if (code.size() != kCodeLength) return std::nullopt;
  return code;
}

std::optional<std::string> find_code(std::string_view text) {
  // Overlong text is refused before it is copied and uppercased.
  if (text.size() > kMaxCopiedText) return std::nullopt;
  std::string upper_text;
  upper_text.reserve(text.size());
  for (char c : text) upper_text.push_back(upper(c));
  const auto at = upper_text.find("NYRO-");
  if (at == std::string::npos) return std::nullopt;
  // The code ends at the first character that is not a letter, digit or ASCII '-', so unlike
  // normalize_code, spaces and Unicode dashes end it here.
  std::size_t end = at;
  while (end < upper_text.size() && (upper_text[end] == '-' || alnum(upper_text[end]))) ++end;
  return normalize_code(std::string_view(upper_text).substr(at, end - at));
}

RoomId code_room(std::string_view code) {
  // The room id is the first RoomId-size bytes of SHA-256 over this prefix and the normalized
  // code.
  std::string input = "nyro-room-v1";
  input += code;
  const auto digest = crypto::sha256(crypto::bytes_of(input));
  RoomId room{};
  std::copy_n(digest.begin(), room.size(), room.begin());
  return room;
}

std::string new_secret() {
  static constexpr char kUrlSafe[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const auto bytes = crypto::random_array<16>();
  std::string text;
  unsigned bits = 0;
  int count = 0;
  for (std::uint8_t b : bytes) {
    // 14 bits hold at most 6 leftover bits plus 8 new ones; 128 bits give 21 full characters and a
    // 22nd from the last 2 bits.
    bits = (bits << 8 | b) & 0x3fff;
    count += 8;
    while (count >= 6) {
      count -= 6;
      text.push_back(kUrlSafe[(bits >> count) & 63]);
    }
  }
  text.push_back(kUrlSafe[(bits << (6 - count)) & 63]);  // 2 bits left, four zeros appended
  return text;
}

std::string hex(std::span<const std::uint8_t> bytes) { return proto::to_hex(bytes); }

}  // namespace nyro::link
