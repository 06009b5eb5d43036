// Fuzzes the update manifest check and the hex decoder with outside JSON.
//
// The program trusts the test release key (tests/update/support/test_release_key.cpp), so
// inputs may hold manifests that really verify. Besides the raw input as JSON, the input is also
// read as version, size and digest fields that get signed with the test key: every such
// manifest must verify, and must stop verifying when one of its fields changes.
//
// Built and run by scripts/fuzz.sh with the other harnesses (tests/fuzz/README.md).
// fuzz-links: nyro_update update/support/test_release_key.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/manifest.h"
#include "update/support/test_key.h"

namespace {

using nlohmann::json;
using nyro::update::manifest_ok;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_raw(std::string_view text) {
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return;
  const bool ok = manifest_ok(value);
  if (ok) {
    // Only a complete manifest with a 64-byte signature can verify.
    const auto fields = nyro::update::read_manifest(value);
    check(fields.has_value() && fields->sig.size() == 128);
  }
  // The check depends on the values only, not on how the text was written.
  check(manifest_ok(json::parse(value.dump())) == ok);
}

void check_hex(std::string_view text) {
  const auto bytes = nyro::update::unhex(text);
  if (!bytes) return;
  check(bytes->size() * 2 == text.size());
  if (text.find('+') == std::string_view::npos) {
    std::string lower(text);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    check(nyro::update::hex(*bytes) == lower);
  }
}

// Fields separated by "|": version, size, digest text.
void check_signed(std::string_view text) {
  const auto bar1 = text.find('|');
  const auto bar2 = text.find('|', bar1 == std::string_view::npos ? 0 : bar1 + 1);
  if (bar1 == std::string_view::npos || bar2 == std::string_view::npos) return;
  const std::string version(text.substr(0, bar1));
  std::uint64_t size = 0;
  for (char c : text.substr(bar1 + 1, bar2 - bar1 - 1))
    size = size * 31 + static_cast<unsigned char>(c);
  const std::string sha(text.substr(bar2 + 1));
  // JSON strings must be UTF-8: other texts are not manifests at all.
  json manifest;
  try {
    manifest = json{{"version", version}, {"size", size}, {"sha256", sha}};
    (void)manifest.dump();
  } catch (const json::exception&) {
    return;
  }
  manifest["sig"] = nyro::test::test_sign(nyro::update::signed_text(version, size, sha));
  check(manifest_ok(manifest));
  auto other_size = manifest;
  other_size["size"] = size + 1;
  check(!manifest_ok(other_size));
  auto other_version = manifest;
  other_version["version"] = version + ".1";
  check(!manifest_ok(other_version));
  auto other_sha = manifest;
  other_sha["sha256"] = sha + "0";
  check(!manifest_ok(other_sha));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_raw(text);
  check_hex(text);
  check_signed(text);
  return 0;
}
