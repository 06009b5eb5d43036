// The configuration folder and the small files kept in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace nyro::proto {

// The configuration folder: $NYRO_HOME as it is, else "NYRO" in $XDG_CONFIG_HOME, else in
// ~/.config. Missing folders are created private to the user (0700); a failure to create is
// ignored, so later reads find nothing and writes report their own error. Never cached.
std::filesystem::path config_dir();

// The whole content of a file, or nullopt when it is missing or unreadable.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Replaces `path` with `content` so that readers see either the old file or the whole new
// one: the text goes to a temporary file beside it, is flushed to the disk and renamed into
// place. The file gets the given permission bits. On failure the old file is left as it was.
Status replace_file(const std::filesystem::path& path, std::string_view content,
                    unsigned mode = 0600);

// A persistent odd 64-bit id kept as decimal text in `file_name` of the configuration folder
// (the host's id, the player's token). A missing or unreadable file, or one that does not hold
// an unsigned decimal number (white space around it and one leading "+" allowed), gets a new
// random id with its lowest bit set, written without a line end. A failed write is ignored: the
// new id is still returned.
std::uint64_t persistent_id(std::string_view file_name);

// This installation's player token, kept in "client_token.txt" of the configuration folder;
// made (odd, so never 0) when the file is missing or does not hold a number. Never fails.
std::uint64_t client_token();

}  // namespace nyro::proto
