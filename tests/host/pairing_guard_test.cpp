#include "host/pairing_guard.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace nyro::host {
namespace {

using namespace std::chrono_literals;
using V = PairingGuard::Verdict;

TEST(PairingGuard, NinthRequestRotatesThenBacksOffDoublingToTenMinutes) {
  test::FakeClock clock;
  PairingGuard guard;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(guard.attempt(clock.now()), V::Proceed) << i;
  EXPECT_EQ(guard.attempt(clock.now()), V::Rotated);
  EXPECT_EQ(guard.attempts(), 0u);

  // 30 s of refusals, not counted as attempts.
  clock.advance(29999ms);
  EXPECT_EQ(guard.attempt(clock.now()), V::Refused);
  EXPECT_EQ(guard.attempts(), 0u);
  clock.advance(1ms);
  EXPECT_EQ(guard.attempt(clock.now()), V::Proceed);

  // Each further rotation doubles the pause, up to 600 s.
  std::chrono::seconds expected[] = {60s, 120s, 240s, 480s, 600s, 600s};
  for (auto pause : expected) {
    for (int i = 1; i < 8; ++i) ASSERT_EQ(guard.attempt(clock.now()), V::Proceed);
    ASSERT_EQ(guard.attempt(clock.now()), V::Rotated);
    clock.advance(pause - 1ms);
    EXPECT_EQ(guard.attempt(clock.now()), V::Refused) << pause.count();
    clock.advance(1ms);
    EXPECT_EQ(guard.attempt(clock.now()), V::Proceed) << pause.count();
  }
}

TEST(PairingGuard, SuccessMakesTheNextPauseShortAgain) {
  test::FakeClock clock;
  PairingGuard guard;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 8; ++i) guard.attempt(clock.now());
    ASSERT_EQ(guard.attempt(clock.now()), V::Rotated);
    clock.advance(10min);
  }
  EXPECT_EQ(guard.next_backoff(), 240s);
  guard.succeeded();
  for (int i = 0; i < 8; ++i) guard.attempt(clock.now());
  ASSERT_EQ(guard.attempt(clock.now()), V::Rotated);
  clock.advance(30s);
  EXPECT_EQ(guard.attempt(clock.now()), V::Proceed);
}

// Each confirmed pairing was made with the right PIN: it is taken off the count, so only
// requests that made no confirmed key (wrong PINs among them) lead to a new PIN.
TEST(PairingGuard, ConfirmedPairingsAreTakenOffTheCount) {
  test::FakeClock clock;
  PairingGuard guard;
  guard.succeeded();  // nothing counted yet: the count stays at nothing
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(guard.attempt(clock.now()), V::Proceed) << i;
    guard.succeeded();
  }
  EXPECT_EQ(guard.attempts(), 0u);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(guard.attempt(clock.now()), V::Proceed) << i;
  guard.succeeded();
  EXPECT_EQ(guard.attempts(), 7u);
  EXPECT_EQ(guard.attempt(clock.now()), V::Proceed);
  EXPECT_EQ(guard.attempt(clock.now()), V::Rotated);
}

TEST(DrawPin, SixDigits) {
  for (int i = 0; i < 200; ++i) {
    auto pin = draw_pin();
    EXPECT_GE(pin, 100000u);
    EXPECT_LE(pin, 999999u);
  }
}

}  // namespace
}  // namespace nyro::host
