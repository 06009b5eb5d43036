/*
 * Reads a release manifest from JSON, rebuilds the text its signature covers and checks that
 * signature as a detached Ed25519 signature with libsodium. manifest_ok parses the members with
 * read_manifest, decodes and checks the public key, decodes the hex signature, builds the text
 * with signed_text and only then verifies, so any missing member, wrong type or wrong length gives
 * false before libsodium is asked.
 */
#include "update/manifest.h"

#include <sodium.h>

#include "core/crypto.h"
#include "proto/hex.h"
#include "update/release_key.h"

namespace nyro::update {

namespace {

// nlohmann keeps non-negative literals as unsigned and negative ones as signed, so both kinds are
// accepted; 12 gives 12, while -1 and 12.5 give nothing.
std::optional<std::uint64_t> unsigned_member(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;  // negative, with a fraction or an exponent, or not a number
}

// The pointer points into `object` and lives as long as it does; a non-object or a missing key
// gives null, so read_manifest takes any JSON value.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::optional<Manifest> read_manifest(const nlohmann::json& manifest) {
  const auto* version = member(manifest, "version");
  const auto* size = member(manifest, "size");
  const auto* sha256 = member(manifest, "sha256");
  const auto* sig = member(manifest, "sig");
  if (!sig || !sig->is_string()) return std::nullopt;
  if (!size || !version || !version->is_string() || !sha256 || !sha256->is_string()) {
    return std::nullopt;
  }
  auto bytes = unsigned_member(*size);
  if (!bytes) return std::nullopt;
  // A "size" that is present but not an unsigned integer fails here, after the type checks on the
  // text members.
  return Manifest{version->get<std::string>(), *bytes, sha256->get<std::string>(),
                  sig->get<std::string>()};
}

// For version "1.2.0", size 1048576 and digest "ab12" the text is
// "nyro-update-v1|1.2.0|1048576|ab12"; the size is written in decimal.
std::string signed_text(std::string_view version, std::uint64_t size, std::string_view sha256) {
  std::string text = "nyro-update-v1|";
  text += version;
  text += '|';
  text += std::to_string(size);
  text += '|';
  text += sha256;
  return text;
}

bool manifest_ok(const nlohmann::json& manifest) { return manifest_ok(manifest, kReleaseKey); }

bool manifest_ok(const nlohmann::json& manifest, std::string_view public_key_hex) {
  auto fields = read_manifest(manifest);
  if (!fields) return false;
  auto key = unhex(public_key_hex);
  // crypto::init runs before the first libsodium call here, and the point check rejects 32-byte
  // keys that are not valid Ed25519 points.
  crypto::init();
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES ||
      !crypto_core_ed25519_is_valid_point(key->data())) {
    return false;
  }
  if (fields->sig.size() % 2 != 0) return false;
  auto sig = unhex(fields->sig);
  if (!sig || sig->size() != crypto_sign_BYTES) return false;
  // The text is rebuilt from the parsed members, so the signature covers the digest text exactly
  // as given, letter case included.
  const std::string text = signed_text(fields->version, fields->size, fields->sha256);
  return crypto_sign_verify_detached(sig->data(),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size(), key->data()) == 0;
}

std::optional<std::vector<std::uint8_t>> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const char a = text[i];
    const char b = text[i + 1];
    int value = -1;
    if (a == '+') {
      value = proto::hex_digit(b);
    } else if (const int high = proto::hex_digit(a), low = proto::hex_digit(b);
               high >= 0 && low >= 0) {
      // The pair "a3" gives 10 * 16 + 3 = 163.
      value = high * 16 + low;
    }
    if (value < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) { return proto::to_hex(bytes); }

}  // namespace nyro::update
