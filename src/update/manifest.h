// The signed manifest that describes a release, and its check against the release key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nyro::update {

// The members of a manifest that the checks read.
struct Manifest {
  std::string version;
  std::uint64_t size = 0;
  std::string sha256;
  std::string sig;
};

// The manifest's members when each is present with its type ("size" a non-negative integer
// without fraction or exponent that fits 64 bits); anything but an object has none.
std::optional<Manifest> read_manifest(const nlohmann::json& manifest);

// "nyro-update-v1|{version}|{size}|{sha256}", the text a release signature covers.
std::string signed_text(std::string_view version, std::uint64_t size, std::string_view sha256);

// True only for a manifest whose signature verifies with the release key.
bool manifest_ok(const nlohmann::json& manifest);
// The same test with another public key (64 hex digits).
bool manifest_ok(const nlohmann::json& manifest, std::string_view public_key_hex);

// Hex pairs to bytes: digits in either case, and a pair of "+" and one digit is that digit.
// Nothing for any other pair or an odd length; the empty text gives no bytes.
std::optional<std::vector<std::uint8_t>> unhex(std::string_view text);

// Two lowercase digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace nyro::update
