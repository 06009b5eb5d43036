// The test release-signing key: test programs trust its public half (test_release_key.cpp),
// and the fixture servers sign manifests with it.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "update/manifest.h"

namespace nyro::test {

// SHA-256 of "nyro test release key"; tests/update/server/update_store.py uses the same seed.
inline constexpr std::string_view kTestKeySeed =
    "bfca1c585fd156d5ce25706a3dcab0167dbe5a54e9d9105225d9d9241e647a80";
inline constexpr std::string_view kTestPublicKey =
    "a53fe9cb4eaa47678132f6e7f6f172a90cd17d79e418dccb3f9f7b6fb78791ec";

// The signature of `text` with the test key, as 128 lowercase hex digits.
inline std::string test_sign(std::string_view text) {
  crypto::init();
  auto seed = update::unhex(kTestKeySeed);
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed->data());
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), sk.data());
  return update::hex(sig);
}

// A manifest for a release of these bytes, signed with the test key.
inline nlohmann::json signed_manifest(std::string_view version,
                                      std::span<const std::uint8_t> release) {
  const std::string sha = update::hex(crypto::sha256(release));
  return {{"version", std::string(version)},
          {"size", static_cast<std::uint64_t>(release.size())},
          {"sha256", sha},
          {"sig", test_sign(update::signed_text(version, release.size(), sha))}};
}

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace nyro::test
