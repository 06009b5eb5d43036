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

TEST(ProvenNonces, ANonceBelongsToItsFirstAddressAndAnAdmittingOneToNobody) {
  ProvenNonces record;
  EXPECT_FALSE(record.is_copy(nonce(1), kHere));
  EXPECT_FALSE(record.is_copy(nonce(1), kThere));
  record.proved(nonce(1), kHere);
  EXPECT_FALSE(record.is_copy(nonce(1), kHere));
  EXPECT_TRUE(record.is_copy(nonce(1), kThere));
  record.proved(nonce(1), kThere);  // a later proof does not move it
  EXPECT_TRUE(record.is_copy(nonce(1), kThere));
  record.admitted(nonce(1), kHere);
  EXPECT_TRUE(record.is_copy(nonce(1), kHere));
  EXPECT_TRUE(record.is_copy(nonce(1), kThere));
  EXPECT_FALSE(record.is_copy(nonce(2), kThere));
}

TEST(ProvenNonces, EachKindKeepsItsLatestUpToTheLimit) {
  ProvenNonces record(3);
  for (std::uint32_t n = 1; n <= 3; ++n) record.admitted(nonce(n), kHere);
  // Proven hellos, however many, do not push an admitted nonce out.
  for (std::uint32_t n = 100; n < 110; ++n) record.proved(nonce(n), kHere);
  for (std::uint32_t n = 1; n <= 3; ++n) EXPECT_TRUE(record.is_copy(nonce(n), kHere)) << n;
  EXPECT_FALSE(record.is_copy(nonce(106), kThere));  // the oldest proven ones went
  for (std::uint32_t n = 107; n < 110; ++n) EXPECT_TRUE(record.is_copy(nonce(n), kThere)) << n;
  // A proven nonce that admits moves to the admitted ones, where the oldest then goes.
  record.admitted(nonce(107), kHere);
  EXPECT_FALSE(record.is_copy(nonce(1), kHere));
  EXPECT_TRUE(record.is_copy(nonce(107), kHere));
  for (std::uint32_t n = 110; n < 113; ++n) record.proved(nonce(n), kHere);
  EXPECT_TRUE(record.is_copy(nonce(107), kHere));
  EXPECT_FALSE(record.is_copy(nonce(108), kThere));
}

TEST(ProvenNonces, KeepsFourThousandAndNinetySixAdmissions) {
  ProvenNonces record;
  for (std::uint32_t n = 0; n <= ProvenNonces::kLimit; ++n) record.admitted(nonce(n), kHere);
  EXPECT_FALSE(record.is_copy(nonce(0), kHere));
  EXPECT_TRUE(record.is_copy(nonce(1), kHere));
}

}  // namespace
}  // namespace nyro::host
