// SPAKE2 messages on both sides of pairing. The input gives the password, the side that
// answers, and a message claimed to come from the other side.
// Properties: any message finishes with a 32-byte key or a failure, never a crash; a message
// from the same side, a reflected own message and a second finish fail; two honest sides with
// one password agree, and a changed message never gives the honest key.
#include "proto/spake2.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nyro::proto::Spake2;
  nyro::fuzz::Input in(data, size);
  const bool host_side = in.flag();
  const std::uint8_t flip = in.byte();
  auto password = in.piece();
  auto message = in.rest();

  // Whatever arrives.
  Spake2 side = host_side ? Spake2::host(password) : Spake2::player(password);
  auto key = side.finish(message);
  if (key) {
    FUZZ_CHECK(message.size() == Spake2::kMessageSize);
    FUZZ_CHECK(message[0] == (host_side ? 'A' : 'B'));
  }
  FUZZ_CHECK(!side.finish(message));  // only once

  // Reflection of one's own message.
  Spake2 mirror = host_side ? Spake2::host(password) : Spake2::player(password);
  auto own = mirror.message();
  FUZZ_CHECK(!mirror.finish(own));

  // An honest exchange, and the same with one bit of the answer changed.
  Spake2 player = Spake2::player(password);
  Spake2 host = Spake2::host(password);
  auto answer = host.message();
  auto player_key = player.finish(answer);
  auto host_key = host.finish(player.message());
  FUZZ_CHECK(player_key && host_key && *player_key == *host_key);
  Spake2 player2 = Spake2::player(password);
  Spake2 host2 = Spake2::host(password);
  auto changed = host2.message();
  changed[1 + flip % 32] ^= static_cast<std::uint8_t>(1u << (flip % 8));
  auto forged = player2.finish(changed);
  auto honest = host2.finish(player2.message());
  FUZZ_CHECK(honest);
  FUZZ_CHECK(!forged || *forged != *honest);
  return 0;
}
