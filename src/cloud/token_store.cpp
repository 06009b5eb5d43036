/*
 * Keeps the session token in one protected file. Saving seals the token with `protect` and
 * replaces the file whole; loading opens it the same way and rejects anything that does not open
 * or is not valid UTF-8.
 */
#include "cloud/token_store.h"

#include <filesystem>
#include <system_error>

#include "cloud/protect.h"
#include "core/utf8.h"
#include "proto/config.h"

namespace nyro::cloud {

namespace {

std::filesystem::path token_path() { return proto::config_dir() / "cloud_session.bin"; }


}  // namespace

void save_token(const std::optional<std::string>& token) {
  std::filesystem::path path = token_path();
  if (token) {
    auto sealed = protect(crypto::bytes_of(*token), true);
    if (sealed) {
      std::string content(sealed->begin(), sealed->end());
      if (proto::replace_file(path, content, 0600)) return;
    }
  }
  std::error_code ignored;
  // Also reached when sealing or replacing fails, so a failed save never leaves an older token
  // behind.
  std::filesystem::remove(path, ignored);
}

std::optional<std::string> load_token() {
  auto content = proto::read_file(token_path());
  if (!content) return std::nullopt;
  auto opened = protect(crypto::bytes_of(*content), false);
  if (!opened) return std::nullopt;
  std::string text(opened->begin(), opened->end());
  // The opened plaintext is wiped once copied into the returned string.
  crypto::wipe(*opened);
  if (!utf8::valid(text)) return std::nullopt;
  return text;
}

}  // namespace nyro::cloud
