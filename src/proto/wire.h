// The pairing key of a connection brokered by the account server or opened by an account link.
#pragma once

#include "core/crypto.h"

namespace nyro::wire {

// HKDF-SHA256: salt "nyro-cloud-pair-v1", key material the 32-byte secret, info "pair".
crypto::Key session_pair_key(const crypto::Key& secret);

}  // namespace nyro::wire
