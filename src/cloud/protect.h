// Protection of small secrets kept on disk, so that only the same user on the same machine can
// read them back.
#pragma once

#include <filesystem>

#include "core/crypto.h"
#include "core/result.h"

namespace nyro::cloud {

// The protected bytes (protect true) or the original bytes again (protect false).
Result<crypto::Bytes> protect(crypto::ByteView data, bool protect);

// Where the per-user key of `protect` lives: "NYRO/session.key" in $XDG_DATA_HOME, else in
// ~/.local/share; deliberately outside the configuration folder.
std::filesystem::path protection_key_path();

}  // namespace nyro::cloud
