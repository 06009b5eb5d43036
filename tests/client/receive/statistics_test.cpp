/*
 * Checks that Statistics gathers one window of decoded frames, latency samples and received bytes,
 * and turns it at close_second into three texts: the long title, the "@stats" status line and the
 * overlay. Each test drives the window with a fake clock, so the seconds are exact.
 */
#include "client/receive/statistics.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/status_text.h"

namespace nyro::client {
namespace {

using test::line_text;

using namespace std::chrono_literals;

TEST(Statistics, TextsOfOneSecond) {
  test::FakeClock clock;
  Statistics stats(clock.now());
  // A second is due from exactly 1 s after the start on, not at 999 ms.
  EXPECT_FALSE(stats.second_due(clock.now() + 999ms));
  EXPECT_TRUE(stats.second_due(clock.now() + 1s));
  for (int i = 0; i < 60; ++i)
    stats.frame_decoded(2000, i < 30 ? std::optional<std::int64_t>(20'000) : std::nullopt);
  stats.add_bytes(1'250'000);
  clock.advance(1s);
  // The network figure 1.25 shows as 1.2, and the lost and repaired counts 3 and 7 show as given.
  Statistics::Totals totals{1920, 1080, "HEVC 4:4:4", 1.25, 3, 7};
  // The figures come out as follows: 60 frames in 1 s is 60 fps, 1,250,000 bytes times 8 is 10.0
  // Mbps, each frame's 2000 µs is 2.0 ms of decode, and the 30 samples of 20,000 µs give 20.0 ms.
  StatsReport r = stats.close_second(clock.now(), totals);
  EXPECT_EQ(r.long_text,
            "NYRO  1920x1080 HEVC 4:4:4  60 fps  10.0 Mbps  |  capture-to-screen 20.0 ms  "
            "(decode 2.0 ms, network 1.2 ms)  lost 3  repaired 7");
  EXPECT_EQ(line_text(r.stats_line),
            "@stats fps=60 mbps=10.0 latency=20.0 decode=2.0 net=1.2 lost=3 codec=HEVC 4:4:4");
  EXPECT_EQ(r.overlay, "60 fps   20.0 ms   10.0 Mbps   HEVC 4:4:4");

  // The next window starts empty: no frames means waiting, without a status line.
  clock.advance(1s);
  r = stats.close_second(clock.now(), totals);
  EXPECT_EQ(r.long_text, "NYRO - waiting for video...");
  EXPECT_FALSE(r.stats_line);
  EXPECT_EQ(r.overlay, "");
}

TEST(Statistics, WithoutLatencySamples) {
  test::FakeClock clock;
  Statistics stats(clock.now());
  for (int i = 0; i < 3; ++i) stats.frame_decoded(1000, std::nullopt);
  // Both this sample and the one below are dropped, so the window has no latency sample and
  // latency shows as -1.0 and "-".
  stats.frame_decoded(1000, 2'000'000);  // two seconds or more is not a sample
  stats.frame_decoded(1000, -5);         // nor is a negative figure
  clock.advance(2s);
  StatsReport r = stats.close_second(clock.now(), {1280, 720, "H.264", 0, 0, 0});
  // Five frames over 2 s show as 2 fps, and 1000 µs per frame is 1.0 ms of decode.
  EXPECT_EQ(line_text(r.stats_line),
            "@stats fps=2 mbps=0.0 latency=-1.0 decode=1.0 net=0.0 lost=0 codec=H.264");
  EXPECT_EQ(r.overlay, "2 fps   - ms   0.0 Mbps   H.264");
  EXPECT_NE(r.long_text.find("capture-to-screen -  (decode"), std::string::npos);
}

}  // namespace
}  // namespace nyro::client
