#include "link/invite.h"

#include <gtest/gtest.h>

#include "link/invite_code.h"
#include "settings/source.h"

namespace nyro::link {
namespace {

const std::string kKey = "AbCdEfGhIjKlMnOpQrSt-_";                   // 22 URL-safe
// Decodes to the bytes 0 to 15, which is kInviteRoom below.
const std::string kRoomHex = "000102030405060708090a0b0c0d0e0f";     // 32 digits
// Upper- and lower-case hex digits are both taken: 32 'a' digits give 16 bytes of 0xaa and 32 'B'
// digits give 16 bytes of 0xbb, as c_value builds.
const std::string kC = std::string(32, 'a') + std::string(32, 'B');  // 64 digits
const RoomId kInviteRoom = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

crypto::Key c_value() {
  crypto::Key c{};
  for (int i = 0; i < 16; ++i) c[i] = 0xaa;
  for (int i = 16; i < 32; ++i) c[i] = 0xbb;
  return c;
}

// The expected result of one case: key is empty when the link gives only c, and c says whether a c
// value must be present (its bytes are then always c_value).
struct Want {
  std::string key;
  std::optional<std::string> tunnel;
  std::optional<std::string> relay_server;
  bool c = false;
};

TEST(InviteLink, ReadsEachFormByTheRules) {
  const std::string relay = "nyro://relay.example.org:47820/#k=" + kKey + "&r=" + kRoomHex;
  const std::string tunnel = "https://quiet-fox.trycloudflare.com/#k=" + kKey;
  struct Case {
    std::string text;
    std::optional<Want> want;
  } cases[] = {
      {relay, Want{kKey, std::nullopt, "relay.example.org:47820"}},
      {"  " + relay + "\n", Want{kKey, std::nullopt, "relay.example.org:47820"}},
      {"nyro://relay.example.org:47820/#k=" + kKey, std::nullopt},  // no room
      {"nyro://relay.example.org:47820/#k=" + kKey + "&r=" + kRoomHex.substr(1), std::nullopt},
      {relay + "&r=" + kRoomHex.substr(1), std::nullopt},  // a bad later r forgets the good one
      {"nyro://r.example/#k=" + kKey + "&r=zz" + kRoomHex.substr(2) + "&r=" + kRoomHex,
       Want{kKey, std::nullopt, "r.example"}},  // a good r after a bad one counts
      {"nyro://r.example/#k=" + kKey + "&r=" + kRoomHex + "&s=other.example",
       Want{kKey, std::nullopt, "r.example"}},  // s is checked but not used
      {"nyro://r.example/#k=" + kKey + "&r=" + kRoomHex + "&s=bad/host", std::nullopt},
      {"nyro://r.example/#c=" + kC + "&r=" + kRoomHex, Want{"", std::nullopt, "r.example", true}},
      {tunnel, Want{kKey, "quiet-fox.trycloudflare.com", std::nullopt}},
      {tunnel + "&s=relay.example.org&r=" + kRoomHex,
       Want{kKey, "quiet-fox.trycloudflare.com", "relay.example.org"}},
      {tunnel + "&s=relay.example.org", Want{kKey, "quiet-fox.trycloudflare.com", std::nullopt}},
      {tunnel + "&r=" + kRoomHex, Want{kKey, "quiet-fox.trycloudflare.com", std::nullopt}},
      {"https://h.example/#s=relay.example.org&r=" + kRoomHex, std::nullopt},  // neither k nor c
      {"https://h.example:8443/#c=" + kC, Want{"", "h.example:8443", std::nullopt, true}},
      {"HTTPS://h.example/#k=" + kKey, std::nullopt},
      {"Https://h.example/#k=" + kKey, std::nullopt},
      {"NYRO://r.example/#k=" + kKey + "&r=" + kRoomHex, std::nullopt},
      {"http://h.example/#k=" + kKey, std::nullopt},
      {"https://h.example/k=" + kKey, std::nullopt},  // no "#"
      {"https://h.example/#", std::nullopt},          // empty fragment
      {tunnel + "&", std::nullopt},                   // trailing "&"
      {tunnel + "&&r=" + kRoomHex, std::nullopt},     // empty piece
      {tunnel + "&x", std::nullopt},                  // no "="
      {tunnel + "&kk=" + kKey, std::nullopt},         // two-character key
      {tunnel + "&x=1", std::nullopt},                // unknown key
      {"https://h.example/#k=" + kKey.substr(0, 15), std::nullopt},
      {"https://h.example/#k=" + kKey.substr(0, 16),
       Want{kKey.substr(0, 16), "h.example", std::nullopt}},
      {"https://h.example/#k=" + kKey + "=x", std::nullopt},  // "=" is no key character
      {"https://h.example/#k=" + kKey + "!", std::nullopt},
      {"https://h.example/#c=" + kC.substr(1), std::nullopt},
      {"https://h.example/#c=" + kC.substr(2) + "zz", std::nullopt},
      {"https://h.example/#k=" + kKey + "&c=" + kC, Want{kKey, "h.example", std::nullopt, true}},
      {"https://h.example//#k=" + kKey, Want{kKey, "h.example", std::nullopt}},
      {"https://h.example/path/#k=" + kKey, std::nullopt},
      {"https:///#k=" + kKey, std::nullopt},
      {"https://h_x.example/#k=" + kKey, std::nullopt},
      {"https://h\u00e9.example/#k=" + kKey, std::nullopt},
      {"https://h.example/#k=" + kKey + "&s=", std::nullopt},
      {"https://h.example/#k=" + kKey + "&s=" + std::string(119, 's'),
       Want{kKey, "h.example", std::nullopt}},
      {"https://h.example/#k=" + kKey + "&s=" + std::string(120, 's'), std::nullopt},
      {"https://h.example/#k=short&k=" + kKey, std::nullopt},  // a bad value rejects at once
      {"https://h.example/#k=" + std::string(16, 'a') + "&k=" + kKey,
       Want{kKey, "h.example", std::nullopt}},
      {"192.168.1.5", std::nullopt},
      {"gaming-pc:47810", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse(c.text, "");
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->key, c.want->key);
    EXPECT_EQ(got->tunnel, c.want->tunnel);
    EXPECT_EQ(got->relay.has_value(), c.want->relay_server.has_value());
    // Relay-link results must carry the room decoded from r, which is kInviteRoom in every relay
    // case.
    if (got->relay) {
      EXPECT_EQ(got->relay->first, *c.want->relay_server);
      EXPECT_EQ(got->relay->second, kInviteRoom);
    }
    EXPECT_EQ(got->c.has_value(), c.want->c);
    if (got->c) {
      EXPECT_EQ(*got->c, c_value());
    }
  }
}

// 119 bytes is the largest host accepted; an extra "//" before the fragment does not count against
// it.
TEST(InviteLink, HostPartUpTo119Bytes) {
  const std::string fragment = "/#k=" + kKey;
  EXPECT_TRUE(parse("https://" + std::string(119, 'h') + fragment, ""));
  EXPECT_FALSE(parse("https://" + std::string(120, 'h') + fragment, ""));
  EXPECT_TRUE(parse("https://" + std::string(119, 'h') + "//" + fragment, ""));
}

TEST(InviteLink, CodesGoToTheRelaySettingOrTheBuiltInRelay) {
  const std::string code = "0123456789ABCDEFGHJKMNPQRW";
  // Both the pasted code and the relay setting are trimmed of spaces; the room is the code's hash,
  // not anything read from the text.
  auto got = parse("  NYRO-0123-4567-89AB-CDEF-GHJK-MNPQ-RW  ", " relay.test:5000 ");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->key, code);
  EXPECT_FALSE(got->tunnel);
  ASSERT_TRUE(got->relay);
  EXPECT_EQ(got->relay->first, "relay.test:5000");
  EXPECT_EQ(got->relay->second, code_room(code));
  EXPECT_FALSE(got->c);

  // With no relay setting, a code goes to the built-in server on port 47820.
  got = parse("nyro://join/" + code, "");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->relay->first, std::string(settings::kBuiltinServer) + ":47820");

  // The setting may also come from a settings source, here fixed to a parsed relay_server line.
  got = parse(code, settings::FixedSource(
                        settings::Settings::parse("relay_server=relay.from.settings:6000\n")));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->relay->first, "relay.from.settings:6000");
}

}  // namespace
}  // namespace nyro::link
