// Key files: one pair key per peer id ("paired.txt" on the host, "hosts.txt" on the player).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/result.h"

namespace nyro::proto {

// Peer id (a player's token or a host's id) to its 32-byte pair key.
using KeyMap = std::map<std::uint64_t, crypto::Key>;

// A line of a key file that holds something but gave no key.
struct SkippedLine {
  std::size_t number = 0;  // counted from 1
  std::string text;        // the line as it is in the file, without its line end
  std::string reason;      // "not valid UTF-8", "not an id and a key"
  friend bool operator==(const SkippedLine&, const SkippedLine&) = default;
};

// What a key file holds: its keys and the lines that were skipped. A file without skipped lines
// loaded whole; rewriting it loses nothing but duplicate ids.
struct KeyFileContent {
  KeyMap keys;
  std::vector<SkippedLine> skipped;
};

// Reads a key file of the configuration folder. Never fails: a missing or unreadable file gives
// an empty map; each line is read on its own, so a line that does not parse (or is not UTF-8)
// is skipped and the others still count.
KeyMap load_keys(std::string_view file_name);
KeyFileContent load_key_file(std::string_view file_name);

// Writes the whole map as a key file of the configuration folder, readable by the user alone.
// When the file there now has skipped lines it is first kept beside it as "<name>.bad" (or
// "<name>.bad.2" and so on when that holds something else), so a rewrite never loses a line
// the program could not read; when it cannot be kept, or exists and cannot be read, nothing is
// written. On failure the old file stays as it was and the reason is returned.
Status save_keys(std::string_view file_name, const KeyMap& keys);

// The text of a key file and back, for the functions above.
KeyFileContent read_key_text(std::string_view text);
KeyMap parse_keys(std::string_view text);
std::string format_keys(const KeyMap& keys);

// Says each skipped line of a key file once, however often the file is loaded again: the lines
// for people that were not said before, such as
// "paired.txt line 3 is skipped (not valid UTF-8); the file is kept as paired.txt.bad when it
// is next written".
class SkippedLineNotes {
 public:
  std::vector<std::string> fresh(std::string_view file_name,
                                 const std::vector<SkippedLine>& skipped);

 private:
  std::set<std::string> said_;
};

}  // namespace nyro::proto
