// Which complete frame is decoded next, when frames are given up on, and how often a keyframe
// is asked for.
#include "client/receive/frame_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/parity.h"
#include "support/fake_clock.h"

namespace nyro::client {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Builds a raw VideoChunk payload: 17 header bytes, then `size` bytes of 0xAB. The frame number
// goes in bytes 0..1 little-endian with bytes 2..3 zero, the chunk index in 4..5, the chunk count
// in 6..7 and the flags in 8; the rest of the header stays zero.
Bytes chunk_payload(std::uint32_t frame, std::uint16_t index, std::uint16_t count, bool keyframe,
                    std::size_t size = 1200) {
  Bytes p(17 + size, 0xAB);
  p[0] = static_cast<std::uint8_t>(frame);
  p[1] = static_cast<std::uint8_t>(frame >> 8);
  p[2] = p[3] = 0;
  p[4] = static_cast<std::uint8_t>(index);
  p[5] = static_cast<std::uint8_t>(index >> 8);
  p[6] = static_cast<std::uint8_t>(count);
  p[7] = static_cast<std::uint8_t>(count >> 8);
  p[8] = keyframe ? proto::ChunkFlags::Keyframe : 0;
  return p;
}

// Feeds parsed chunks to a FrameTable on a fake clock. On each completed frame it runs
// after_completion, records the numbers passed to the decode callback and counts the keyframe
// requests that call reports.
struct Harness {
  test::FakeClock clock;
  FrameTable table{clock};
  std::vector<std::uint32_t> decoded;
  std::vector<std::uint32_t> failing;  // frames whose decode fails
  int requests = 0;

  void add(const Bytes& payload) {
    auto chunk = proto::VideoChunk::parse(payload);
    ASSERT_TRUE(chunk);
    if (table.add(*chunk) != FrameTable::Taken::completed) return;
    bool request = table.after_completion([&](std::uint32_t number, const Assembly&) {
      decoded.push_back(number);
      // The callback's return is the decode result: false only for frames listed in `failing`.
      return std::find(failing.begin(), failing.end(), number) == failing.end();
    });
    if (request) ++requests;
  }
  // "K5": keyframe 5 complete; "D5": delta frame 5 complete; "P5": first of two chunks of 5.
  void step(const std::string& what) {
    std::uint32_t n = static_cast<std::uint32_t>(std::stoul(what.substr(1)));
    // A "P" step sends chunk 0 of 2 and leaves its frame incomplete. "K" and "D" send a single
    // 100-byte chunk, which completes the frame at once; "P20" parses to frame 20.
    if (what[0] == 'P') return add(chunk_payload(n, 0, 2, false));
    add(chunk_payload(n, 0, 1, what[0] == 'K', 100));
  }
};

// Example, "a third frame gives up the gap": K1 decodes and P2 stays partial. D4 then makes frame
// 2 count as one lost frame and one loss event. D3 and D4 are not decoded, since deltas after the
// loss wait for a keyframe, and one request is counted.
TEST(DecodeOrder, Scenarios) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::uint32_t> decoded;
    std::uint32_t lost;
    int requests;
  } cases[] = {
      {"a delta frame first waits for a keyframe", {"D1"}, {}, 0, 1},
      {"consecutive frames in order", {"K1", "D2", "D3"}, {1, 2, 3}, 0, 0},
      {"a late frame fills the gap", {"K1", "D3", "D2"}, {1, 2, 3}, 0, 0},
      {"a gap waits with two later frames", {"K1", "P2", "D3"}, {1}, 0, 0},
      {"a third frame gives up the gap", {"K1", "P2", "D3", "D4"}, {1}, 1, 1},
      {"then deltas wait for a keyframe",
       {"K1", "P2", "D3", "D4", "D5", "K6", "D7"},
       {1, 6, 7},
       1,
       2},
      {"a keyframe jumps the gap without a loss", {"K1", "P2", "K3", "D4"}, {1, 3, 4}, 0, 0},
      {"stale frames are ignored", {"K1", "K2", "D1", "D2", "D3"}, {1, 2, 3}, 0, 0},
  };
  for (const auto& c : cases) {
    Harness h;
    for (const auto& s : c.steps) {
      h.step(s);
      h.clock.advance(200ms);  // far enough apart that every request may go out
    }
    EXPECT_EQ(h.decoded, c.decoded) << c.name;
    EXPECT_EQ(h.table.lost(), c.lost) << c.name;
    // Each scenario loses at most one frame, so the lost-frame count and the loss-event count are
    // expected to match.
    EXPECT_EQ(h.table.loss_events(), c.lost) << c.name;
    EXPECT_EQ(h.requests, c.requests) << c.name;
  }
}

// Frame 2 is handed to the decoder and fails. D3 is then held back until K4 resumes decoding,
// after which D5 follows.
TEST(DecodeOrder, FailedDecodeWaitsForTheNextKeyframe) {
  Harness h;
  h.failing = {2};
  for (const char* s : {"K1", "D2", "D3", "K4", "D5"}) {
    h.step(s);
    h.clock.advance(200ms);
  }
  EXPECT_EQ(h.decoded, (std::vector<std::uint32_t>{1, 2, 4, 5}));
  EXPECT_EQ(h.requests, 2);  // after the failure, and again for frame 3 while still waiting
  EXPECT_FALSE(h.table.waiting_for_keyframe());
}

// Only delta frames arrive, so the table waits for a keyframe throughout. A request needs more
// than 150 ms since the last one sent: 100 + 50 = 150 ms is still too soon, 151 ms is enough, and
// so is 400 ms.
TEST(DecodeOrder, KeyframeRequestsAreSpacedWhileWaiting) {
  struct Case {
    std::chrono::milliseconds after;  // since the previous completion
    bool sent;
  } cases[] = {{0ms, true},    {100ms, false}, {50ms, false}, {1ms, true},
               {150ms, false}, {1ms, true},    {400ms, true}};
  Harness h;
  std::uint32_t n = 1;
  for (const auto& c : cases) {
    h.clock.advance(c.after);
    int before = h.requests;
    h.step("D" + std::to_string(n++));
    EXPECT_EQ(h.requests - before, c.sent ? 1 : 0) << "frame " << n - 1;
  }
  EXPECT_TRUE(h.decoded.empty());
}

// K1 decodes and is not held, and frames from 3 on stay partial until the table holds kMaxFrames.
// P20 then pushes out frame 3, the oldest, as one loss.
TEST(FrameBound, TheOldestFrameGoesAndCountsAsLost) {
  Harness h;
  h.step("K1");
  for (std::uint32_t n = 3; n < 3 + FrameTable::kMaxFrames; ++n) h.step("P" + std::to_string(n));
  EXPECT_EQ(h.table.size(), FrameTable::kMaxFrames);
  EXPECT_EQ(h.table.lost(), 0u);
  h.step("P20");
  EXPECT_EQ(h.table.size(), FrameTable::kMaxFrames);
  EXPECT_FALSE(h.table.holds(3));
  EXPECT_TRUE(h.table.holds(20));
  EXPECT_EQ(h.table.lost(), 1u);
  EXPECT_EQ(h.table.loss_events(), 1u);
  // A chunk older than everything held does not push out a newer frame.
  h.step("P2");
  EXPECT_FALSE(h.table.holds(2));
  EXPECT_EQ(h.table.lost(), 1u);
}

// Each chunk declares 45000 chunks of 1200 bytes, 54,000,000 bytes per frame. Taking frame 2
// pushes frame 1 out and counts it lost.
TEST(FrameBound, TheByteCapHolds) {
  Harness h;
  std::uint16_t big = 45000;  // two such frames pass the cap
  h.add(chunk_payload(1, 0, big, true));
  h.add(chunk_payload(2, 0, big, true));
  EXPECT_EQ(h.table.size(), 1u);
  EXPECT_TRUE(h.table.holds(2));
  EXPECT_EQ(h.table.lost(), 1u);
}

// A frame's chunk count is set by its first chunk, so repeats and chunks with another count are
// ignored. A 1199-byte middle chunk is refused, while the 5-byte last chunk completes the frame:
// only the last chunk may be short.
TEST(FrameTable, ChunksThatDoNotFitTheirFrameAreIgnored) {
  Harness h;
  auto take = [&](const Bytes& payload) { return h.table.add(*proto::VideoChunk::parse(payload)); };
  EXPECT_EQ(take(chunk_payload(1, 0, 3, true)), FrameTable::Taken::taken);
  EXPECT_EQ(take(chunk_payload(1, 0, 3, true)), FrameTable::Taken::ignored);        // a repeat
  EXPECT_EQ(take(chunk_payload(1, 1, 4, true)), FrameTable::Taken::ignored);        // another count
  EXPECT_EQ(take(chunk_payload(1, 1, 3, true, 1199)), FrameTable::Taken::ignored);  // short
  EXPECT_EQ(take(chunk_payload(1, 1, 3, true)), FrameTable::Taken::taken);
  EXPECT_EQ(take(chunk_payload(1, 2, 3, true, 5)), FrameTable::Taken::completed);
}

}  // namespace
}  // namespace nyro::client
