#include "proto/key_file.h"

#include "core/number.h"
#include "core/utf8.h"
#include "proto/config.h"
#include "proto/hex.h"

namespace nyro::proto {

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
    auto key = from_hex(line.substr(space + 1));
    if (id && key) keys[*id] = *key;
  }
  return keys;
}

std::string format_keys(const KeyMap& keys) {
  std::string text;
  for (const auto& [id, key] : keys) text += std::to_string(id) + ' ' + to_hex(key) + '\n';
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
