/*
 * Derives a 32-byte pairing key from a shared secret with HKDF-SHA256, then wipes the temporary
 * output buffer.
 */
#include "proto/wire.h"

#include <algorithm>

namespace nyro::wire {

crypto::Key session_pair_key(const crypto::Key& secret) {
  crypto::Bytes out = crypto::hkdf_sha256(secret, crypto::bytes_of("nyro-cloud-pair-v1"),
                                          crypto::bytes_of("pair"), sizeof(crypto::Key));
  crypto::Key key{};
  std::copy(out.begin(), out.end(), key.begin());
  crypto::wipe(out);
  return key;
}

}  // namespace nyro::wire
