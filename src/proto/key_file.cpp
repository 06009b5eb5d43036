#include "proto/key_file.h"

#include "core/number.h"
#include "core/utf8.h"
#include "proto/config.h"

namespace nyro::proto {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<crypto::Key> parse_key(std::string_view text) {
  crypto::Key key{};
  if (text.size() != key.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    int high = hex_digit(text[2 * i]);
    int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

}  // namespace

KeyMap parse_keys(std::string_view text) {
  KeyMap keys;
  if (!utf8::valid(text)) return keys;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = utf8::trim(line);
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    auto id = parse_unsigned<std::uint64_t>(line.substr(0, space));
    auto key = parse_key(line.substr(space + 1));
    if (id && key) keys[*id] = *key;
  }
  return keys;
}

std::string format_keys(const KeyMap& keys) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const auto& [id, key] : keys) {
    text += std::to_string(id);
    text += ' ';
    for (std::uint8_t b : key) {
      text += kDigits[b >> 4];
      text += kDigits[b & 15];
    }
    text += '\n';
  }
  return text;
}

KeyMap load_keys(std::string_view file_name) {
  auto content = read_file(config_dir() / file_name);
  return content ? parse_keys(*content) : KeyMap{};
}

Status save_keys(std::string_view file_name, const KeyMap& keys) {
  return replace_file(config_dir() / file_name, format_keys(keys), 0600);
}

}  // namespace nyro::proto
