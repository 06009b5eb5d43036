#include "proto/key_schedule.h"

#include <algorithm>
#include <string_view>

#include "proto/byte_order.h"

namespace nyro::proto {

HelloTag hello_tag(const crypto::Key& pair_key, const Nonce16& client_nonce, std::uint64_t token) {
  constexpr std::string_view kLabel = "nyro hello ";
  std::array<std::uint8_t, kLabel.size() + 8> info{};
  std::copy(kLabel.begin(), kLabel.end(), info.begin());
  store_le(info.data() + kLabel.size(), token);
  crypto::Bytes out = crypto::hkdf_sha256(pair_key, client_nonce, info, 16);
  HelloTag tag{};
  std::copy(out.begin(), out.end(), tag.begin());
  return tag;
}

crypto::Key session_key(const crypto::Key& pair_key, const Nonce16& client_nonce,
                        const Nonce16& host_nonce) {
  std::array<std::uint8_t, 32> salt{};
  std::copy(client_nonce.begin(), client_nonce.end(), salt.begin());
  std::copy(host_nonce.begin(), host_nonce.end(), salt.begin() + 16);
  crypto::Bytes out =
      crypto::hkdf_sha256(pair_key, salt, crypto::bytes_of("oeeu vjhgfev"), sizeof(crypto::Key));
  crypto::Key key{};
  std::copy(out.begin(), out.end(), key.begin());
  crypto::wipe(out);
  return key;
}

}  // namespace nyro::proto
