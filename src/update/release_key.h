// The public half of the release-signing key that every update must be signed with.
#pragma once

#include <string_view>

namespace nyro::update {

// 64 lowercase hex digits: an Ed25519 public key. Set at build time by the CMake cache
// variable NYRO_RELEASE_KEY; defined alone in release_key.cpp, so test programs can link one
// that trusts a test key instead.
extern const std::string_view kReleaseKey;

}  // namespace nyro::update
