// Pairing's key exchange, against python3-spake2 on the other side.
#include "proto/spake2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/hex.h"
#include "support/process.h"

namespace nyro::proto {
namespace {

// The script path is fixed at build time from NYRO_SOURCE_DIR.
const std::string kPeer = std::string(NYRO_SOURCE_DIR) + "/tests/proto/oracle/spake2_peer.py";

// Raw bytes of the text with no terminator; both sides get each password in this form.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Reads pairs of hex digits, so "0a1f" gives {0x0a, 0x1f}; an odd last character is dropped, and a
// pair that is not hex makes std::stoul throw.
std::vector<std::uint8_t> unhex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The python side: its message for a seed, and its key (or "error ...") for our message.
struct Peer {
  std::string side;
  std::string password;
  // The same seed goes to every run of the script, and this ties its message() run to its later
  // finish() run.
  std::string seed = to_hex(crypto::random_array<16>());

  // Command line for the script: side letter, password as hex, both identities, then the seed;
  // finish appends our message as hex.
  std::vector<std::string> args() const {
    return {"/usr/bin/python3",
            kPeer,
            side,
            to_hex(bytes(password)),
            std::string(kPlayerIdentity),
            std::string(kHostIdentity),
            seed};
  }
  std::vector<std::uint8_t> message() const {
    auto r = test::run_process(args());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Only the first output line is used, read as hex bytes.
    return unhex(r.out.substr(0, r.out.find('\n')));
  }
  // The key's hex, or "error <reason>".
  std::string finish(std::span<const std::uint8_t> ours) const {
    // The exit code is not checked here, so a refusal comes back as the "error ..." text and is
    // not a failure in this helper.
    auto a = args();
    a.push_back(to_hex(ours));
    auto r = test::run_process(a);
    return r.out.substr(0, r.out.find('\n'));
  }
};

// Each case runs twice, first with us as player (side A) and then as host (side B), and the peer
// always takes the other letter.
TEST(Spake2, AgreesWithTheOtherImplementationInBothRoles) {
  struct Case {
    const char* ours;
    const char* their_password;
    bool same;
  };
  const Case cases[] = {
      {"123456", "123456", true},
      {"123456", "123457", false},
      {"", "", true},
      {"a longer link key: Zk3-_x9QpL0aB7cD1eF2gH", "a longer link key: Zk3-_x9QpL0aB7cD1eF2gH",
       true},
  };
  for (const Case& c : cases) {
    for (Spake2Side side : {Spake2Side::A, Spake2Side::B}) {
      // The side value is a character code, so the trace label shows it as 'A' or 'B'.
      SCOPED_TRACE(std::string(c.ours) + " / " + c.their_password + " as side " +
                   char(static_cast<std::uint8_t>(side)));
      auto password = bytes(c.ours);
      Spake2 ours = side == Spake2Side::A ? Spake2::player(password) : Spake2::host(password);
      // Our message starts with the side byte; this is how the receiver can tell which role sent
      // it.
      EXPECT_EQ(ours.message()[0], static_cast<std::uint8_t>(side));
      Peer peer{side == Spake2Side::A ? "B" : "A", c.their_password};
      auto their_message = peer.message();
      // A message of the wrong size means the script failed, and finishing with it would test
      // nothing, so the test stops here.
      ASSERT_EQ(their_message.size(), Spake2::kMessageSize);
      auto our_key = ours.finish(their_message);
      ASSERT_TRUE(our_key) << our_key.error();
      std::string their_key = peer.finish(ours.message());
      // 64 hex characters make a 32-byte key; any other text is the script's error, which is
      // printed with the failure.
      ASSERT_EQ(their_key.size(), 64u) << their_key;
      // finish succeeds on both sides even when the passwords differ; only comparing the keys
      // tells the cases apart.
      EXPECT_EQ(to_hex(*our_key) == their_key, c.same);
    }
  }
}

TEST(Spake2, OwnSidesAgreeAndWrongPinsDoNot) {
  auto pin = bytes("654321");
  Spake2 player = Spake2::player(pin);
  Spake2 host = Spake2::host(pin);
  auto a = player.finish(host.message());
  auto b = host.finish(player.message());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);

  // A Spake2 that has finished refuses a second finish, so this half uses new objects.
  Spake2 player2 = Spake2::player(pin);
  Spake2 wrong = Spake2::host(bytes("654320"));
  auto c = player2.finish(wrong.message());
  auto d = wrong.finish(player2.message());
  ASSERT_TRUE(c && d);
  EXPECT_NE(*c, *d);
  EXPECT_NE(*c, *a) << "fresh scalars give fresh keys";
}

TEST(Spake2, MalformedMessagesFailCleanly) {
  auto pin = bytes("111111");
  Spake2 sender = Spake2::player(pin);
  const std::vector<std::uint8_t> good(sender.message().begin(), sender.message().end());
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto m = good;
    m[at] = value;
    return m;
  };
  auto side_a = [](std::vector<std::uint8_t> element) {
    element.insert(element.begin(), 'A');
    return element;
  };
  // Bare 32-byte elements; side_a puts 'A' in front, so each case has the right length and side
  // byte and only the element is bad.
  std::vector<std::uint8_t> identity(32, 0), small_order(32, 0), non_canonical(32, 0xff);
  identity[0] = 1;           // the neutral element
  non_canonical[31] = 0x7f;  // y above p
  auto longer = good;
  longer.push_back(0);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> message;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"side byte only", {'A'}},
      {"one byte short", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
      {"one byte long", longer},
      {"same side", with(0, 'B')},
      {"unknown side", with(0, 'S')},
      {"neutral element", side_a(identity)},
      {"small order (y = 0)", side_a(small_order)},
      {"non-canonical", side_a(non_canonical)},
  };
  for (const Case& c : cases) {
    // Each case gets a new host, so a refusal in one case cannot leave state that affects the
    // next.
    Spake2 host = Spake2::host(pin);
    EXPECT_FALSE(host.finish(c.message)) << c.what;
  }

  Spake2 host = Spake2::host(pin);
  // The host's own element with the side byte changed to 'A': the length and side are right, but
  // finish must still refuse it.
  auto reflected = std::vector<std::uint8_t>(host.message().begin(), host.message().end());
  reflected[0] = 'A';
  EXPECT_FALSE(host.finish(reflected)) << "our own message reflected back";

  // A flipped bit either leaves the group or gives another element: never the right key.
  Spake2 player = Spake2::player(pin);
  Spake2 other = Spake2::host(pin);
  auto altered = std::vector<std::uint8_t>(player.message().begin(), player.message().end());
  // Flips one bit inside the element; index 0 is the side byte, so index 5 is part of the point.
  altered[5] ^= 0x10;
  auto key = other.finish(altered);
  auto right = player.finish(other.message());
  ASSERT_TRUE(right);
  // Either finish refuses the altered element, or the key it gives differs from the honest one.
  EXPECT_TRUE(!key || *key != *right);

  Spake2 once = Spake2::host(pin);
  // The first finish with a good message succeeds; a second finish on the same object must fail,
  // even with the same input.
  EXPECT_TRUE(once.finish(good));
  EXPECT_FALSE(once.finish(good)) << "a second finish";

  // The other implementation refuses the same garbage when we would send it.
  Peer peer{"B", "111111"};
  // rfind at position 0 tests for a prefix, so this checks that the script's output starts with
  // "error".
  EXPECT_EQ(peer.finish(side_a(small_order)).rfind("error", 0), 0u);
}

}  // namespace
}  // namespace nyro::proto
