#include "client/receive/round_trip.h"

#include <gtest/gtest.h>

namespace nyro::client {
namespace {

TEST(RoundTrip, FirstPongSetsBothLaterOnesSmooth) {
  RoundTrip rt;
  EXPECT_FALSE(rt.offset_us());
  rt.pong(1'000'000, 5'000'000, 1'010'000);  // 10 ms there and back
  EXPECT_FLOAT_EQ(rt.smoothed_ms(), 10.0f);
  EXPECT_DOUBLE_EQ(rt.network_ms(), 5.0);
  ASSERT_TRUE(rt.offset_us());
  EXPECT_EQ(*rt.offset_us(), 5'000'000 - 1'005'000);
  rt.pong(2'000'000, 6'000'000, 2'030'000);  // 30 ms: slower, the offset stays
  EXPECT_FLOAT_EQ(rt.smoothed_ms(), 14.0f);
  EXPECT_EQ(*rt.offset_us(), 3'995'000);
  rt.pong(3'000'000, 7'100'000, 3'004'000);  // 4 ms: a better estimate
  EXPECT_EQ(*rt.offset_us(), 7'100'000 - 3'002'000);
  EXPECT_EQ(rt.lowest_us(), 4000u);
}

TEST(RoundTrip, AnEchoFromTheFutureCountsAsZero) {
  RoundTrip rt;
  rt.pong(2000, 9000, 1000);
  EXPECT_EQ(rt.lowest_us(), 0u);
  EXPECT_EQ(*rt.offset_us(), 7000);
}

TEST(RoundTrip, TheLowestDoublesEachSecondWithoutWrapping) {
  RoundTrip rt;
  rt.new_second();  // still none: stays the largest value
  EXPECT_EQ(rt.lowest_us(), UINT64_MAX);
  rt.pong(0, 100, 3000);
  rt.new_second();
  EXPECT_EQ(rt.lowest_us(), 6000u);
  rt.pong(10'000, 20'000, 15'000);  // 5 ms, within twice the best: re-estimated
  EXPECT_EQ(*rt.offset_us(), 20'000 - 12'500);
  for (int i = 0; i < 70; ++i) rt.new_second();
  EXPECT_EQ(rt.lowest_us(), UINT64_MAX);
  rt.pong(0, 1, 1'000'000'000);  // any round trip is again the best
  EXPECT_EQ(rt.lowest_us(), 1'000'000'000u);
}

}  // namespace
}  // namespace nyro::client
