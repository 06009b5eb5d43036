/*
 * Checks that AdmittedNonces keeps admitted nonces up to a limit and drops the oldest first when a
 * new one comes in. Adding a nonce it already holds neither takes a second slot nor makes that
 * nonce newer: nonce 2, added again, is still dropped before 3.
 */
#include "host/admitted_nonces.h"

#include <gtest/gtest.h>

namespace nyro::host {
namespace {

proto::Nonce16 nonce(std::uint8_t n) {
  proto::Nonce16 made{};
  made[0] = n;
  return made;
}

TEST(AdmittedNonces, KeepsTheLatestAdmissionsUpToItsLimit) {
  AdmittedNonces record(3);
  EXPECT_FALSE(record.contains(nonce(1)));
  for (std::uint8_t n = 1; n <= 3; ++n) record.add(nonce(n));
  record.add(nonce(2));  // a nonce already there takes no second place
  for (std::uint8_t n = 1; n <= 3; ++n) EXPECT_TRUE(record.contains(nonce(n))) << int(n);
  record.add(nonce(4));
  EXPECT_FALSE(record.contains(nonce(1)));  // the oldest went
  for (std::uint8_t n = 2; n <= 4; ++n) EXPECT_TRUE(record.contains(nonce(n))) << int(n);
  record.add(nonce(5));
  EXPECT_FALSE(record.contains(nonce(2)));
  EXPECT_TRUE(record.contains(nonce(3)));
}

TEST(AdmittedNonces, HoldsFourThousandAndNinetySixByDefault) {
  AdmittedNonces record;
  // Adds kLimit + 1 nonces, so exactly one must be pushed out, the first one added. They stay
  // distinct as long as kLimit is below 65536, because n fills only the low two bytes.
  for (std::uint32_t n = 0; n <= AdmittedNonces::kLimit; ++n) {
    proto::Nonce16 made{};
    made[0] = static_cast<std::uint8_t>(n);
    made[1] = static_cast<std::uint8_t>(n >> 8);
    record.add(made);
  }
  proto::Nonce16 first{}, second{};
  second[0] = 1;
  EXPECT_FALSE(record.contains(first));
  EXPECT_TRUE(record.contains(second));
}

}  // namespace
}  // namespace nyro::host
