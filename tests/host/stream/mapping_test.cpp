/*
 * Tests pure geometry and timing helpers. Mapping turns stream coordinates of 0..65535 into screen
 * pixels, and letterbox places a source of one shape inside a frame. pacing_for, submit_due and
 * next_slot decide when the encoder gets a picture. None of them touches a screen or a clock;
 * every input is given as numbers.
 */
#include <gtest/gtest.h>

#include "host/stream/letterbox.h"
#include "host/stream/pacing.h"
#include "host/stream/shared.h"

namespace nyro::host::stream {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Builds a Mapping from the frame size, the content rectangle inside the frame and the source
// rectangle on screen, marked valid.
Mapping mapping(std::uint32_t fw, std::uint32_t fh, Rect content, Rect source) {
  return Mapping{
      fw,          fh,         content.left, content.top,   content.right, content.bottom,
      source.left, source.top, source.right, source.bottom, true};
}

// The cases fit stream x scaled as x * 1920 / 65536 and truncated. Then 32768 lands on frame pixel
// 960, giving 100 + 1280 = 1380. 65535 lands on 1919, giving 100 + 2558. In the boxed mapping that
// 1919 is clamped to the content's last column, 1679. That is 1439 of 1440, so the result is 300 +
// 799 = 1099.
TEST(Mapping, ToScreen) {
  // A 2560 x 1440 desktop starting at (100, -50) shown in a 1920 x 1080 frame.
  const Mapping full = mapping(1920, 1080, {0, 0, 1920, 1080}, {100, -50, 2660, 1390});
  // An 800 x 600 window at (300, 200) letterboxed into the same frame.
  const Mapping boxed = mapping(1920, 1080, {240, 0, 1680, 1080}, {300, 200, 1100, 800});
  struct Case {
    const Mapping* m;
    std::int32_t x, y, want_x, want_y;
  };
  const Case cases[] = {
      {&full, 0, 0, 100, -50},
      {&full, 65535, 65535, 100 + 2560 * 1919 / 1920, -50 + 1440 * 1079 / 1080},
      {&full, 32768, 32768, 100 + 2560 * 960 / 1920, -50 + 1440 * 540 / 1080},
      {&full, -5, 70000, 100, -50 + 1440 * 1079 / 1080},  // clamped to the frame
      {&boxed, 0, 0, 300, 200},                           // in the black bar: its edge
      {&boxed, 65535, 0, 300 + 800 * 1439 / 1440, 200},
      {&boxed, 32768, 65535, 300 + 800 * 720 / 1440, 200 + 600 * 1079 / 1080},
  };
  for (const auto& c : cases) {
    auto p = c.m->to_screen(c.x, c.y);
    ASSERT_TRUE(p) << c.x << "," << c.y;
    EXPECT_EQ(p->first, c.want_x) << c.x << "," << c.y;
    EXPECT_EQ(p->second, c.want_y) << c.x << "," << c.y;
  }
  EXPECT_EQ(full.to_screen(65535, 0)->first, 100 + 2558);
}

// Each gives no point: the valid flag cleared, a zero frame width, content with no width, and a
// default Mapping.
TEST(Mapping, NothingWithoutAPicture) {
  Mapping invalid = mapping(1920, 1080, {0, 0, 1920, 1080}, {0, 0, 1920, 1080});
  invalid.valid = false;
  Mapping no_frame = mapping(0, 1080, {0, 0, 1920, 1080}, {0, 0, 1920, 1080});
  Mapping empty_content = mapping(1920, 1080, {500, 0, 500, 1080}, {0, 0, 1920, 1080});
  Mapping zero{};
  for (const Mapping* m : {&invalid, &no_frame, &empty_content, &zero}) {
    EXPECT_FALSE(m->to_screen(100, 100));
  }
}

// frame_in_screen_pixels is the frame's width measured in source pixels. Boxed, 1440 frame pixels
// cover 800 screen pixels, so 1920 frame pixels cover 1920 * 800 / 1440 = 1066.
TEST(Mapping, FrameInScreenPixels) {
  EXPECT_EQ(mapping(1920, 1080, {0, 0, 1920, 1080}, {0, 0, 2560, 1440}).frame_in_screen_pixels(),
            2560);
  EXPECT_EQ(mapping(1920, 1080, {240, 0, 1680, 1080}, {0, 0, 800, 600}).frame_in_screen_pixels(),
            1920 * 800 / 1440);
  EXPECT_EQ(Mapping{}.frame_in_screen_pixels(), 0);
  // A source that runs backwards never gives a negative width.
  EXPECT_EQ(mapping(1920, 1080, {0, 0, 1920, 1080}, {800, 0, 0, 600}).frame_in_screen_pixels(), 0);
}

// The content keeps the source's shape and is centred. For 800 x 600 in 1920 x 1080, the height
// fills 1080 and the width is 800 * 1080 / 600 = 1440, starting at (1920 - 1440) / 2 = 240. For
// 1281 x 721 in 1280 x 720, the width is 1281 * 720 / 721, truncated to 1279, and the left is
// (1280 - 1279) / 2 = 0.
TEST(Letterbox, SourceInFrame) {
  struct Case {
    std::int64_t sw, sh;
    std::uint32_t fw, fh;
    Rect want;
  };
  const Case cases[] = {
      {800, 600, 1920, 1080, {240, 0, 1680, 1080}},   // narrower: bars left and right
      {1920, 1080, 1280, 1024, {0, 152, 1280, 872}},  // wider: bars above and below
      {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},   // same shape fills the frame
      {2560, 1440, 1920, 1080, {0, 0, 1920, 1080}},
      {1281, 721, 1280, 720, {0, 0, 1279, 720}},
      {0, 600, 1920, 1080, {0, 0, 1920, 1080}},  // any zero: the whole frame
      {800, 600, 0, 1080, {0, 0, 0, 1080}},
      {-800, 600, 1920, 1080, {0, 0, 1920, 1080}},  // a source running backwards: the whole frame
  };
  for (const auto& c : cases) {
    EXPECT_EQ(letterbox(c.sw, c.sh, c.fw, c.fh), c.want) << c.sw << "x" << c.sh;
  }
}

// The interval is one second divided by fps, truncated, with 0 treated as 1. The threshold is nine
// tenths of the interval, truncated to whole microseconds and then given in nanoseconds. At 144
// fps that is 6944 * 0.9 = 6249.6, so 6249 us.
TEST(Pacing, IntervalAndThreshold) {
  struct Case {
    std::uint32_t fps;
    std::uint64_t interval_us, threshold_ns;
  };
  const Case cases[] = {
      {60, 16'666, 14'999'000}, {0, 1'000'000, 900'000'000}, {1, 1'000'000, 900'000'000},
      {30, 33'333, 29'999'000}, {144, 6'944, 6'249'000},
  };
  for (const auto& c : cases) {
    auto p = pacing_for(c.fps);
    EXPECT_EQ(p.interval_us, c.interval_us) << c.fps;
    EXPECT_EQ(p.submit_threshold_ns, c.threshold_ns) << c.fps;
  }
}

// At 60 fps a new picture is due once 14'999'000 ns have passed, and, when a slot wait is given,
// only once that wait is zero. An unchanged picture repeats after 500 ms, and a keyframe request
// waits 8 ms. Nothing is due before the first capture.
TEST(Pacing, SubmitDecision) {
  const Pacing at60 = pacing_for(60);
  struct Case {
    const char* what;
    SubmitInputs in;
    bool due;
  };
  auto ms = [](int n) { return nanoseconds(milliseconds(n)); };
  const Case cases[] = {
      {"new picture, too soon", {false, true, true, false, nanoseconds(14'998'999)}, false},
      {"new picture at 0.9 interval", {false, true, true, false, nanoseconds(14'999'000)}, true},
      {"new picture before its slot", {false, true, true, false, ms(16), nanoseconds(1)}, false},
      {"new picture at its slot", {false, true, true, false, ms(16), nanoseconds(0)}, true},
      {"still picture repeats whatever the slot",
       {false, true, false, false, ms(500), ms(3)},
       true},
      {"nothing new", {false, true, false, false, ms(499)}, false},
      {"still picture repeats", {false, true, false, false, ms(500)}, true},
      {"keyframe, too soon", {false, true, false, true, ms(7)}, false},
      {"keyframe after 8 ms", {false, true, false, true, ms(8)}, true},
      {"nothing captured yet", {false, false, true, true, ms(900)}, false},
      {"missing: black at the pace of changes", {true, false, true, false, ms(15)}, true},
      {"missing and still: twice a second", {true, false, false, false, ms(499)}, false},
      {"missing and still, 500 ms", {true, false, false, false, ms(500)}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(submit_due(c.in, at60), c.due) << c.what;
}

// The grid moves by one interval while due is held at least 0.9 interval after the start. Starting
// 5000 us late gives 5000 + 14'999 = 19'999. Starting past the next grid point at 16'667 restarts
// the grid from the start: 16'667 + 16'666 = 33'333.
TEST(Pacing, SlotsKeepTheRateWhateverTheWorkTakes) {
  const Pacing at60 = pacing_for(60);
  const PaceTime t0{};
  using std::chrono::microseconds;
  struct Case {
    const char* what;
    microseconds grid, start, next_grid, next_due;  // relative to t0
  };
  const Case cases[] = {
      {"on time", microseconds(0), microseconds(0), microseconds(16'666), microseconds(16'666)},
      {"a little late: the grid holds", microseconds(0), microseconds(1'500), microseconds(16'666),
       microseconds(16'666)},
      {"late: no sooner than 0.9 interval after the start", microseconds(0), microseconds(5'000),
       microseconds(16'666), microseconds(19'999)},
      {"more than a frame late: a new grid", microseconds(0), microseconds(16'667),
       microseconds(33'333), microseconds(33'333)},
      {"after a still spell", microseconds(-10'000'000), microseconds(0), microseconds(16'666),
       microseconds(16'666)},
  };
  for (const auto& c : cases) {
    const FrameSlot next = next_slot(FrameSlot{t0 + c.grid, t0 + c.grid}, t0 + c.start, at60);
    EXPECT_EQ(next.grid, t0 + c.next_grid) << c.what;
    EXPECT_EQ(next.due, t0 + c.next_due) << c.what;
  }

  // Submits that start late by up to 3 ms, at random, still keep 60 a second, and never come
  // sooner than 0.9 interval after each other.
  FrameSlot slot{t0, t0};
  // Starting a second earlier lets the first threshold check pass.
  PaceTime last_start = t0 - std::chrono::seconds(1);
  int frames = 0;
  std::uint32_t state = 1;
  const PaceTime end = t0 + std::chrono::seconds(10);
  while (slot.due < end) {
    // A small linear congruential generator seeded at 1 makes the jitter of 0..2999 us repeat on
    // every run.
    state = state * 1103515245u + 12345u;
    const PaceTime start = slot.due + microseconds((state >> 8) % 3'000);
    EXPECT_GE(start - last_start, std::chrono::nanoseconds(at60.submit_threshold_ns));
    last_start = start;
    slot = next_slot(slot, start, at60);
    ++frames;
  }
  // Ten seconds at 60 a second is 600 slots. The bounds allow one either way for where the first
  // and last slots fall.
  EXPECT_GE(frames, 599);
  EXPECT_LE(frames, 601);
}

}  // namespace
}  // namespace nyro::host::stream
