// Key files: one pair key per peer id ("paired.txt" on the host, "hosts.txt" on the player).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/result.h"

namespace nyro::proto {

// Peer id (a player's token or a host's id) to its 32-byte pair key.
using KeyMap = std::map<std::uint64_t, crypto::Key>;

// Reads a key file of the configuration folder. Never fails: a missing, unreadable or
// malformed file gives an empty map, a line that does not parse is skipped.
KeyMap load_keys(std::string_view file_name);

// Writes the whole map as a key file of the configuration folder, readable by the user alone.
// On failure the old file stays as it was and the reason is returned.
Status save_keys(std::string_view file_name, const KeyMap& keys);

// The text of a key file and back, for the functions above.
KeyMap parse_keys(std::string_view text);
std::string format_keys(const KeyMap& keys);

}  // namespace nyro::proto
