// libFuzzer harness: invite codes and invite links, as users type, paste and click them.
// Build (from the repository root):
//   clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     tests/fuzz/link_invite.cpp src/link/invite_code.cpp src/link/invite.cpp \
//     src/core/utf8.cpp src/core/crypto.cpp src/proto/hex.cpp src/settings/settings.cpp \
//     src/proto/config.cpp -lsodium -o build/link_invite_fuzz
//   build/link_invite_fuzz tests/fuzz/corpus/link_invite
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/invite.h"
#include "link/invite_code.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool in(std::string_view allowed, std::string_view text) {
  return text.find_first_not_of(allowed) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nyro::link;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto code = normalize_code(text)) {
    check(code->size() == kCodeLength && in(kCodeAlphabet, *code));
    check(normalize_code(pretty_code(*code)) == code);  // the display form reads back
  }
  if (auto found = find_code(text)) {
    check(size <= 2000 && found->size() == kCodeLength && in(kCodeAlphabet, *found));
  }

  if (auto invite = parse(text, "relay.test")) {
    if (auto code = normalize_code(text)) {
      check(invite->key == *code && invite->relay && invite->relay->first == "relay.test" &&
            invite->relay->second == code_room(*code) && !invite->tunnel && !invite->c);
    } else {
      constexpr std::string_view kHost =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.:";
      constexpr std::string_view kKey =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
      check(!invite->key.empty() || invite->c);  // a link proves itself with k or c
      check(invite->key.empty() || (invite->key.size() >= 16 && in(kKey, invite->key)));
      check(invite->tunnel || invite->relay);  // some route
      if (invite->tunnel) {
        check(!invite->tunnel->empty() && invite->tunnel->size() <= 119 &&
              in(kHost, *invite->tunnel));
      }
      if (invite->relay) {
        const auto& server = invite->relay->first;
        check(!server.empty() && server.size() <= 119 && in(kHost, server));
      }
    }
  }
  return 0;
}
