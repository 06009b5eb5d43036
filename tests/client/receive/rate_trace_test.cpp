// The bitrate controller on a loopback stream recorded on a busy machine (no network in the
// way, no loss): the half-second least delays from capture to arrival rise by more than 12 ms
// while the host's own capture and encoding run late, and the controller takes that for
// queueing, cutting 20 -> 14 Mbit/s and climbing back, again and again. The receiving side's
// own lateness plays no part; a host that is never late keeps the full rate.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/receive/rate_control.h"
#include "support/fake_clock.h"
#include "support/status_text.h"

namespace nyro::client {
namespace {

using namespace std::chrono_literals;

struct Frame {
  double done_ms, host_ms, receiver_ms;
};

std::vector<Frame> recorded() {
  std::ifstream in(NYRO_SOURCE_DIR "/tests/client/receive/fixtures/busy_loopback.trace");
  std::vector<Frame> frames;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Frame f{};
    std::size_t bytes = 0;
    if (fields >> f.done_ms >> f.host_ms >> f.receiver_ms >> bytes) frames.push_back(f);
  }
  return frames;
}

// The status lines of the rate changes over the trace, each frame's delay taken by `delay_ms`,
// the controller's tick run before each frame as the receive loop runs it between datagrams.
template <class Delay>
std::vector<std::string> replay(const std::vector<Frame>& frames, Delay delay_ms) {
  test::FakeClock clock;
  const auto start = clock.now();
  RateControl rate(20, start);
  std::vector<std::string> lines;
  for (const Frame& f : frames) {
    const auto at = start + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double, std::milli>(f.done_ms));
    clock.advance(at - clock.now());
    if (auto request = rate.tick(clock.now(), 0); request && request->line) {
      lines.push_back(test::line_text(*request->line));
    }
    rate.frame(static_cast<std::int64_t>(delay_ms(f) * 1000.0));
  }
  return lines;
}

TEST(RateTrace, HostLatenessOnABusyMachineIsTakenForQueueing) {
  const auto frames = recorded();
  ASSERT_GT(frames.size(), 1000u);

  // What the player measures: capture to its receiving thread taking the last chunk.
  const auto seen = replay(frames, [](const Frame& f) { return f.host_ms + f.receiver_ms; });
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(
      std::vector<std::string>(seen.begin(), seen.begin() + 5),
      (std::vector<std::string>{"@rate mbps=14.0 lost=0 queue=36", "@rate mbps=15.9 lost=0 queue=3",
                                "@rate mbps=18.0 lost=0 queue=0", "@rate mbps=20.0 lost=0 queue=3",
                                "@rate mbps=14.0 lost=0 queue=13"}));
  for (const auto& line : seen) EXPECT_NE(line.find(" lost=0 "), std::string::npos) << line;

  // The host's part alone (capture to the kernel taking in the last chunk) gives the same cuts.
  const auto host = replay(frames, [](const Frame& f) { return f.host_ms; });
  EXPECT_EQ(host.size(), seen.size());

  // The receiving thread's lateness alone, with the host always as quick as at its best: the
  // full rate holds.
  double best = frames.front().host_ms;
  for (const Frame& f : frames) best = std::min(best, f.host_ms);
  EXPECT_EQ(replay(frames, [best](const Frame& f) { return best + f.receiver_ms; }),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace nyro::client
