// Which pair keys the player keeps in "hosts.txt" once a host has taken them: on admission, or
// at a wait, a decline or a full room that answers a key paired in this run.
#pragma once

#include <cstdint>

#include "core/crypto.h"
#include "proto/key_file.h"

namespace nyro::client {

// Where the key the host took from the player came from.
enum class KeyOrigin {
  local,    // "hosts.txt" or a PIN pairing: the host keeps it for good
  invite,   // paired through an invite: the host keeps it only while its link lasts
  account,  // derived from an account link's secret: never stored
};

// Records host_id → key in `keys` when it is to be kept; true when the file must be written.
// An invite's key never replaces a stored entry: the host still holds the stored key for this
// player, and losing it would make the next connection on the local network ask for the PIN.
bool remember_host_key(proto::KeyMap& keys, std::uint64_t host_id, const crypto::Key& key,
                       KeyOrigin origin);

}  // namespace nyro::client
