/*
 * Checks that link_text renders a hosted offer as the expected text, whether it holds a code, a
 * tunnel URL, a relay room or a mix of these. It then checks that link::parse reads each non-code
 * text back to the same key, the same tunnel presence, and the same relay server and room.
 */
#include "host/link_text.h"

#include <gtest/gtest.h>

#include <memory>

#include "link/invite.h"

namespace nyro::host {
namespace {

const link::RoomId kRoom = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xab, 0xcd, 0xef};
// The bytes of kRoom in lowercase hex, two digits per byte, as they appear after "r=" in the
// expected links.
const std::string kRoomHex = "000102030405060708090a0b0cabcdef";
const std::string kKey = "AbCdEfGhIjKlMnOpQrSt-_";

link::RelayRoom room(const std::string& server) {
  return link::RelayRoom(server, kRoom, std::make_shared<std::atomic<bool>>(false));
}

// Every offer the host can hold is shown in a form the player reads back to the same target.
TEST(LinkText, EachOfferReadsBackAsItsTarget) {
  struct Case {
    const char* name;
    bool code, tunnel, relay;
    std::string text;
  };
  const Case cases[] = {
      {"code room", true, false, true, "NYRO-0123-4567-89AB-CDEF-GHJK-MNPQ-RW"},
      {"tunnel only", false, true, false, "https://a-b.trycloudflare.com/#k=" + kKey},
      {"tunnel and relay", false, true, true,
       "https://a-b.trycloudflare.com/#k=" + kKey + "&r=" + kRoomHex + "&s=relay.test:47820"},
      {"relay only", false, false, true, "nyro://relay.test:47820/#k=" + kKey + "&r=" + kRoomHex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link::Hosted offer;
    if (c.code) offer.code = "NYRO-0123-4567-89AB-CDEF-GHJK-MNPQ-RW";
    if (c.tunnel) offer.url = "https://a-b.trycloudflare.com";
    if (c.relay) offer.relay = room("relay.test:47820");
    // A code offer gets a key of its own, which its expected text does not show. The other offers
    // carry kKey, which the read-back must return.
    offer.key = c.code ? "0123456789ABCDEFGHJKMNPQRW" : kKey;
    const std::string text = link_text(offer);
    EXPECT_EQ(text, c.text);
    if (c.code) continue;  // a code goes through the relay of the player's own settings
    const auto read = link::parse(text, "");
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->key, kKey);
    EXPECT_EQ(read->tunnel.has_value(), c.tunnel);
    ASSERT_EQ(read->relay.has_value(), c.relay);
    if (c.relay) {
      EXPECT_EQ(read->relay->first, "relay.test:47820");
      EXPECT_EQ(read->relay->second, kRoom);
    }
  }
}

}  // namespace
}  // namespace nyro::host
