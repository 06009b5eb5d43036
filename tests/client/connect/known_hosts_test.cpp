/*
 * Checks which key remember_host_key keeps for host 7, depending on the key's origin and on
 * whether an entry was already there. A local PIN pairing always writes. An invite pairing writes
 * only for an unknown host. An account key is never written. The returned flag says whether the
 * table changed.
 */
#include "client/connect/known_hosts.h"

#include <gtest/gtest.h>

namespace nyro::client {
namespace {

// Fills every byte with `fill`, so the cases can name a key by one byte and compare entries with
// it.
crypto::Key key(std::uint8_t fill) {
  crypto::Key k;
  k.fill(fill);
  return k;
}

TEST(KnownHosts, WhichKeysAreKept) {
  struct Case {
    const char* what;
    bool stored_before;
    KeyOrigin origin;
    bool written;
    std::uint8_t kept;  // fill byte of the entry afterwards, 0 for none
  } cases[] = {
      {"a PIN pairing adds the host", false, KeyOrigin::local, true, 2},
      {"a PIN pairing replaces the old key", true, KeyOrigin::local, true, 2},
      {"an invite pairing adds an unknown host", false, KeyOrigin::invite, true, 2},
      {"an invite pairing keeps the permanent key", true, KeyOrigin::invite, false, 1},
      {"an account key is never stored", false, KeyOrigin::account, false, 0},
      {"nor does it replace one", true, KeyOrigin::account, false, 1},
  };
  for (const auto& c : cases) {
    proto::KeyMap keys;
    keys[99] = key(9);  // another host is never touched
    if (c.stored_before) keys[7] = key(1);
    EXPECT_EQ(remember_host_key(keys, 7, key(2), c.origin), c.written) << c.what;
    if (c.kept == 0) {
      EXPECT_EQ(keys.count(7), 0u) << c.what;
    } else {
      EXPECT_EQ(keys.at(7), key(c.kept)) << c.what;
    }
    EXPECT_EQ(keys.at(99), key(9)) << c.what;
  }
}

}  // namespace
}  // namespace nyro::client
