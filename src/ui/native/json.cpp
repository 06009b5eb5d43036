/*
 * Reads the state JSON without throwing: each accessor falls back to a shared static null or empty
 * list when a member is missing or of another type, so member, list, s and num can be chained on
 * any value. Also holds the form encoding of request values and code-point counting of UTF-8 text.
 */
#include "ui/native/json.h"

#include <cmath>
#include <limits>

namespace nyro::ui::native {
namespace {

// Function-local statics, so the references that member and list return stay valid after the call.
const Json& null_json() {
  static const Json null;
  return null;
}
const Json& empty_list() {
  static const Json list = Json::array();
  return list;
}

// UTF-8 continuation bytes have the form 10xxxxxx; every other byte starts a code point.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

const Json& member(const Json& value, std::string_view key) {
  if (!value.is_object()) return null_json();
  const auto it = value.find(key);
  return it == value.end() ? null_json() : *it;
}

bool b(const Json& value, std::string_view key) {
  const Json& m = member(value, key);
  return m.is_boolean() && m.get<bool>();
}

std::string s(const Json& value, std::string_view key) {
  const Json& m = member(value, key);
  return m.is_string() ? m.get<std::string>() : std::string();
}

std::string s_field(const Json& value, std::string_view key) { return s(value, key); }

float num(const Json& value) {
  // Unsigned is tested first because nlohmann also reports unsigned numbers as integers.
  if (value.is_number_unsigned()) return static_cast<float>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<float>(value.get<std::int64_t>());
  if (value.is_number_float()) return static_cast<float>(value.get<double>());
  return 0.0f;
}

float num(const Json& value, std::string_view key) { return num(member(value, key)); }

// The float 2147483647.0f rounds up to 2^31, so any value from 2^31 on saturates: 3e9 gives
// INT_MAX, while -2.7 truncates to -2.
int whole(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

const Json& list(const Json& value, std::string_view key) {
  const Json& m = member(value, key);
  return m.is_array() ? m : empty_list();
}

// With exceptions off, a parse error gives a discarded value, which is turned into null here.
Json parse(std::string_view text) {
  // The parser rejects anything after the value other than white space.
  Json out = Json::parse(text.begin(), text.end(), nullptr, false);
  return out.is_discarded() ? Json() : out;
}

// For example "a b/é" becomes a%20b%2F%C3%A9, since each UTF-8 byte of é is escaped on its own.
std::string enc(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// Each step takes a lead byte plus its continuation bytes: for "né", n=1 gives "n" and n=2 gives
// all three bytes.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size()) {
    if (count == n) break;
    ++i;
    while (i < text.size() && continuation(static_cast<unsigned char>(text[i]))) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if (!continuation(static_cast<unsigned char>(c))) ++count;
  return count;
}

}  // namespace nyro::ui::native
