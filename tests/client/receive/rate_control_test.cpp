// The bitrate the player asks for: cut on loss or queueing, raised while calm, within the floor
// and the ceiling, and repeated every 2 s.
#include "client/receive/rate_control.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/status_text.h"

namespace nyro::client {
namespace {

using test::line_text;

using namespace std::chrono_literals;

TEST(RateControl, FloorAndCeilingFromTheOption) {
  struct Case {
    std::uint32_t mbps, max, floor;
  } cases[] = {
      {20, 20000, 3333}, {10, 10000, 3000}, {2, 2000, 2000}, {150, 150000, 25000}, {0, 0, 0}};
  test::FakeClock clock;
  for (const auto& c : cases) {
    RateControl rate(c.mbps, clock.now());
    EXPECT_EQ(rate.max(), c.max) << c.mbps;
    EXPECT_EQ(rate.current(), c.max) << c.mbps;
    EXPECT_EQ(rate.floor(), c.floor) << c.mbps;
  }
}

// One tick 500 ms after the last, with the loss total and the frame delays of that half second.
struct Tick {
  std::uint32_t loss_events;
  std::vector<std::int64_t> delays_us;
  std::optional<std::uint32_t> sent;  // the RateRequest sent, if any
  const char* line;                   // the status line, or "" for none
};

void run(RateControl& rate, test::FakeClock& clock, const std::vector<Tick>& ticks) {
  int n = 0;
  for (const auto& t : ticks) {
    ++n;
    for (auto d : t.delays_us) rate.frame(d);
    clock.advance(500ms);
    auto request = rate.tick(clock.now(), t.loss_events);
    ASSERT_EQ(request.has_value(), t.sent.has_value()) << "tick " << n;
    if (!request) continue;
    EXPECT_EQ(request->kbps, *t.sent) << "tick " << n;
    EXPECT_EQ(line_text(request->line), t.line) << "tick " << n;
  }
}

TEST(RateControl, CongestedTicksCutAtMostEvery700ms) {
  test::FakeClock clock;
  RateControl rate(20, clock.now());
  run(rate, clock,
      {
          {1, {}, 14000, "@rate mbps=14.0 lost=1 queue=0"},  // the first cut comes at once
          {2, {}, std::nullopt, ""},                         // 500 ms after the cut: too soon
          {3, {}, 9800, "@rate mbps=9.8 lost=1 queue=0"},
          {3, {5000}, std::nullopt, ""},                         // calm again
          {3, {30000}, 6860, "@rate mbps=6.9 lost=0 queue=25"},  // 25 ms of queueing
      });
}

TEST(RateControl, NeverBelowTheFloor) {
  test::FakeClock clock;
  RateControl rate(10, clock.now());
  std::vector<Tick> ticks;
  std::uint32_t expected[] = {7000, 4900, 3430, 3000};
  std::uint32_t lost = 0;
  for (auto kbps : expected) {
    ++lost;
    ticks.push_back({lost, {}, kbps, ""});
    ticks.push_back({lost, {}, std::nullopt, ""});  // a calm tick between: 1 s apart
  }
  int n = 0;
  for (const auto& t : ticks) {
    clock.advance(500ms);
    auto request = rate.tick(clock.now(), t.loss_events);
    ++n;
    if (t.sent) {
      ASSERT_TRUE(request) << n;
      EXPECT_EQ(request->kbps, *t.sent) << n;
    }
  }
  clock.advance(2s);
  auto again = rate.tick(clock.now(), lost + 1);
  EXPECT_EQ(rate.current(), 3000u);
  ASSERT_TRUE(again);  // unchanged, but 2 s since the last request: sent again without a line
  EXPECT_FALSE(again->line);
}

TEST(RateControl, CalmTicksRaiseUpToTheCeiling) {
  test::FakeClock clock;
  RateControl rate(20, clock.now());
  run(rate, clock,
      {
          {1, {}, 14000, "@rate mbps=14.0 lost=1 queue=0"},
          {1, {}, std::nullopt, ""},
          {1, {}, std::nullopt, ""},
          {1, {}, std::nullopt, ""},
          {1, {}, 15900, "@rate mbps=15.9 lost=0 queue=0"},  // the fourth calm tick
          {1, {}, std::nullopt, ""},
          {1, {}, 17990, "@rate mbps=18.0 lost=0 queue=0"},  // then every second calm tick
          {1, {}, std::nullopt, ""},
          {1, {}, 20000, "@rate mbps=20.0 lost=0 queue=0"},  // held at the ceiling
          {1, {}, std::nullopt, ""},
          {1, {}, std::nullopt, ""},
          {1, {}, std::nullopt, ""},
          {1, {}, std::nullopt, ""},
          {1, {}, 20000, ""},  // more than 2 s without a request: the same rate again
      });
}

TEST(RateControl, TicksNeedHalfASecond) {
  test::FakeClock clock;
  RateControl rate(20, clock.now());
  clock.advance(499ms);
  EXPECT_FALSE(rate.tick(clock.now(), 5));
  clock.advance(1ms);
  auto first = rate.tick(clock.now(), 5);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kbps, 14000u);
}

TEST(RateControl, TheBaselineIsRenewedAfter20Seconds) {
  test::FakeClock clock;
  RateControl rate(20, clock.now());
  rate.frame(1000);
  clock.advance(500ms);
  (void)rate.tick(clock.now(), 0);
  // The path got slower for good: 40 ms more delay reads as queueing until the baseline moves.
  auto step = [&] {
    rate.frame(41000);
    clock.advance(500ms);
    return rate.tick(clock.now(), 0);
  };
  auto first = step();
  ASSERT_TRUE(first && first->line);
  EXPECT_EQ(line_text(first->line), "@rate mbps=14.0 lost=0 queue=40");
  for (int i = 0; i < 40; ++i) (void)step();  // past 20 s since the baseline was set
  for (int i = 0; i < 12; ++i) {
    std::uint32_t before = rate.current();
    (void)step();
    EXPECT_GE(rate.current(), before) << "tick " << i;
  }
  EXPECT_GT(rate.current(), rate.floor());
}

// Delays come from the host's clock, so any value can arrive: the queue figure saturates instead
// of overflowing, and the largest value, which cannot be told from none, changes nothing.
TEST(RateControl, DelaysOfAnySize) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  test::FakeClock clock;
  RateControl rate(20, clock.now());
  run(rate, clock,
      {
          {0, {kMin}, 20000, ""},  // the first request, calm
          {0, {kMax - 1}, 14000, "@rate mbps=14.0 lost=0 queue=9223372036854775"},
          {0, {kMax}, std::nullopt, ""},  // no figure: calm
      });
}

}  // namespace
}  // namespace nyro::client
