#include "proto/key_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/number.h"
#include "core/utf8.h"
#include "proto/config.h"
#include "proto/hex.h"

namespace nyro::proto {

namespace fs = std::filesystem;

namespace {

// Names tried for keeping a file that did not load whole.
constexpr int kKeptCopies = 9;

std::string kept_name(std::string_view file_name, int copy) {
  std::string name = std::string(file_name) + ".bad";
  if (copy > 1) name += "." + std::to_string(copy);
  return name;
}

// Keeps the file now at `path` beside it when a rewrite would lose lines of it.
Status keep_unread_lines(const fs::path& path, std::string_view file_name) {
  auto content = read_file(path);
  if (!content) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
    return fail("cannot read " + path.string() + " to keep it before it is rewritten");
  }
  if (read_key_text(*content).skipped.empty()) return {};
  for (int copy = 1; copy <= kKeptCopies; ++copy) {
    const fs::path kept = path.parent_path() / kept_name(file_name, copy);
    auto existing = read_file(kept);
    if (existing && *existing == *content) return {};
    struct stat st {};
    if (existing || ::lstat(kept.c_str(), &st) == 0) continue;  // holds something else
    if (auto saved = replace_file(kept, *content, 0600); !saved) return saved;
    return {};
  }
  return fail("cannot keep " + path.string() + " before it is rewritten: " +
              kept_name(file_name, 1) + " to " + kept_name(file_name, kKeptCopies) + " are taken");
}

}  // namespace

KeyFileContent read_key_text(std::string_view text) {
  KeyFileContent content;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::string_view line = utf8::trim(raw);
    if (line.empty()) continue;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (!utf8::valid(line)) {
      content.skipped.push_back({number, std::string(raw), "not valid UTF-8"});
      continue;
    }
    std::size_t space = line.find(' ');
    std::optional<std::uint64_t> id;
    std::optional<crypto::Key> key;
    if (space != std::string_view::npos) {
      id = parse_unsigned<std::uint64_t>(line.substr(0, space));
      key = from_hex(line.substr(space + 1));
    }
    if (id && key) {
      content.keys[*id] = *key;
    } else {
      content.skipped.push_back({number, std::string(raw), "not an id and a key"});
    }
  }
  return content;
}

KeyMap parse_keys(std::string_view text) { return read_key_text(text).keys; }

std::string format_keys(const KeyMap& keys) {
  std::string text;
  for (const auto& [id, key] : keys) text += std::to_string(id) + ' ' + to_hex(key) + '\n';
  return text;
}

KeyFileContent load_key_file(std::string_view file_name) {
  auto content = read_file(config_dir() / file_name);
  return content ? read_key_text(*content) : KeyFileContent{};
}

KeyMap load_keys(std::string_view file_name) { return load_key_file(file_name).keys; }

Status save_keys(std::string_view file_name, const KeyMap& keys) {
  const fs::path path = config_dir() / file_name;
  if (auto kept = keep_unread_lines(path, file_name); !kept) return kept;
  return replace_file(path, format_keys(keys), 0600);
}

std::vector<std::string> SkippedLineNotes::fresh(std::string_view file_name,
                                                 const std::vector<SkippedLine>& skipped) {
  std::vector<std::string> lines;
  for (const SkippedLine& line : skipped) {
    std::string seen =
        std::string(file_name) + '\n' + std::to_string(line.number) + '\n' + line.text;
    if (!said_.insert(std::move(seen)).second) continue;
    lines.push_back(std::string(file_name) + " line " + std::to_string(line.number) +
                    " is skipped (" + line.reason + "); the file is kept as " +
                    kept_name(file_name, 1) + " when it is next written");
  }
  return lines;
}

}  // namespace nyro::proto
