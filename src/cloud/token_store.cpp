#include "cloud/token_store.h"

#include <filesystem>
#include <system_error>

#include "cloud/protect.h"
#include "core/utf8.h"
#include "proto/config.h"

namespace nyro::cloud {

namespace {

std::filesystem::path token_path() { return proto::config_dir() / "cloud_session.bin"; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
  std::filesystem::remove(path, ignored);
}

std::optional<std::string> load_token() {
  auto content = proto::read_file(token_path());
  if (!content) return std::nullopt;
  auto opened = protect(crypto::bytes_of(*content), false);
  if (!opened) return std::nullopt;
  std::string text(opened->begin(), opened->end());
  crypto::wipe(*opened);
  if (!utf8::valid(text)) return std::nullopt;
  return text;
}

std::optional<std::vector<std::uint8_t>> unhex(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = hex_digit(text[i]);
    int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

}  // namespace nyro::cloud
