#include "host/proven_nonces.h"

#include <gtest/gtest.h>

namespace nyro::host {
namespace {

proto::Nonce16 nonce(std::uint32_t n) {
  proto::Nonce16 made{};
  made[0] = static_cast<std::uint8_t>(n);
  made[1] = static_cast<std::uint8_t>(n >> 8);
  return made;
}

const proto::SocketAddress kHere = *proto::SocketAddress::parse_ip("10.0.0.7", 47000);
const proto::SocketAddress kThere = *proto::SocketAddress::parse_ip("10.0.0.9", 47000);
const ProvenNonces::Live kNoneLive = [](std::uint64_t) { return false; };
constexpr auto kOwn = ProvenNonces::Key::Token;
constexpr auto kOffer = ProvenNonces::Key::Offer;

TEST(ProvenNonces, ANonceBelongsToItsFirstAddressAndAnAdmittingOneToNobody) {
  ProvenNonces record;
  EXPECT_FALSE(record.is_copy(7, nonce(1), kHere));
  EXPECT_FALSE(record.is_copy(7, nonce(1), kThere));
  record.proved(7, nonce(1), kHere, kOwn, kNoneLive);
  EXPECT_FALSE(record.is_copy(7, nonce(1), kHere));
  EXPECT_TRUE(record.is_copy(7, nonce(1), kThere));
  record.proved(7, nonce(1), kThere, kOwn, kNoneLive);  // a later proof does not move it
  EXPECT_TRUE(record.is_copy(7, nonce(1), kThere));
  // A nonce is its token's: the same bytes under another token are nobody's copy.
  EXPECT_FALSE(record.is_copy(8, nonce(1), kThere));
  record.admitted(7, nonce(1), kNoneLive);
  EXPECT_TRUE(record.is_copy(7, nonce(1), kHere));
  EXPECT_TRUE(record.is_copy(7, nonce(1), kThere));
  EXPECT_FALSE(record.is_copy(8, nonce(1), kHere));
  EXPECT_FALSE(record.is_copy(7, nonce(2), kThere));
}

// Each token keeps its latest nonces of each kind; however many hellos prove a key under one
// token, they push out neither its admitted nonces nor any other token's.
TEST(ProvenNonces, EachTokenKeepsItsLatestOfEachKind) {
  ProvenNonces record({.admitted = 3, .proved = 3, .tokens = 8});
  for (std::uint32_t n = 1; n <= 3; ++n) record.admitted(7, nonce(n), kNoneLive);
  record.proved(9, nonce(50), kHere, kOwn, kNoneLive);
  for (std::uint32_t n = 100; n < 110; ++n) record.proved(7, nonce(n), kHere, kOwn, kNoneLive);
  for (std::uint32_t n = 1; n <= 3; ++n) EXPECT_TRUE(record.is_copy(7, nonce(n), kHere)) << n;
  EXPECT_TRUE(record.is_copy(9, nonce(50), kThere));
  EXPECT_FALSE(record.is_copy(7, nonce(106), kThere));  // the oldest proven ones went
  for (std::uint32_t n = 107; n < 110; ++n) EXPECT_TRUE(record.is_copy(7, nonce(n), kThere)) << n;
  // A proven nonce that admits moves to the admitted ones, where the oldest then goes.
  // Proofs of an offer's key, which proves under any token, push out no proof of the token's own.
  for (std::uint32_t n = 200; n < 210; ++n) record.proved(7, nonce(n), kHere, kOffer, kNoneLive);
  for (std::uint32_t n = 107; n < 110; ++n) EXPECT_TRUE(record.is_copy(7, nonce(n), kThere)) << n;
  EXPECT_TRUE(record.is_copy(7, nonce(209), kThere));
  EXPECT_FALSE(record.is_copy(7, nonce(206), kThere));
  record.admitted(7, nonce(107), kNoneLive);
  EXPECT_FALSE(record.is_copy(7, nonce(1), kHere));
  EXPECT_TRUE(record.is_copy(7, nonce(107), kHere));
  for (std::uint32_t n = 110; n < 113; ++n) record.proved(7, nonce(n), kHere, kOwn, kNoneLive);
  EXPECT_TRUE(record.is_copy(7, nonce(107), kHere));
  EXPECT_FALSE(record.is_copy(7, nonce(108), kThere));
}

// Past the limit, the token least recently proved goes first, unless a guest plays under it;
// tokens with admissions, with proofs of their own keys and with offer proofs alone are counted
// apart, so a flood of proofs under new tokens never pushes out a token that holds more.
TEST(ProvenNonces, TokensGoLeastRecentlyProvedFirstEachKindApart) {
  ProvenNonces record({.admitted = 4, .proved = 4, .tokens = 2});
  const ProvenNonces::Live one_plays = [](std::uint64_t token) { return token == 1; };
  record.admitted(1, nonce(1), one_plays);
  record.admitted(2, nonce(2), one_plays);
  record.proved(5, nonce(5), kHere, kOwn, one_plays);
  for (std::uint64_t token = 100; token < 120; ++token)
    record.proved(token, nonce(static_cast<std::uint32_t>(token)), kHere, kOffer, one_plays);
  EXPECT_TRUE(record.is_copy(5, nonce(5), kThere));  // offer proofs push out offer proofs alone
  EXPECT_FALSE(record.is_copy(117, nonce(117), kThere));
  EXPECT_TRUE(record.is_copy(119, nonce(119), kThere));
  for (std::uint64_t token = 10; token < 30; ++token)
    record.proved(token, nonce(static_cast<std::uint32_t>(token)), kHere, kOwn, one_plays);
  EXPECT_TRUE(record.is_copy(1, nonce(1), kHere));
  EXPECT_TRUE(record.is_copy(2, nonce(2), kHere));
  EXPECT_FALSE(record.is_copy(27, nonce(27), kThere));
  EXPECT_TRUE(record.is_copy(28, nonce(28), kThere));
  EXPECT_TRUE(record.is_copy(29, nonce(29), kThere));

  record.proved(2, nonce(20), kHere, kOwn, one_plays);  // token 2 is now more recent than 3 will be
  record.admitted(3, nonce(3), one_plays);
  record.admitted(4, nonce(4), one_plays);
  EXPECT_TRUE(record.is_copy(1, nonce(1), kHere));  // the live token stays through it all
  EXPECT_FALSE(record.is_copy(2, nonce(2), kHere));
  EXPECT_FALSE(record.is_copy(3, nonce(3), kHere));
  EXPECT_TRUE(record.is_copy(4, nonce(4), kHere));
  // A token whose proofs turn into an admission moves to the admitted kind.
  record.admitted(29, nonce(29), one_plays);
  EXPECT_TRUE(record.is_copy(29, nonce(29), kHere));
  EXPECT_FALSE(record.is_copy(4, nonce(4), kHere));
  EXPECT_TRUE(record.is_copy(28, nonce(28), kThere));
}

}  // namespace
}  // namespace nyro::host
