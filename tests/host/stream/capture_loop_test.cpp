#include "host/stream/capture_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "fake_capture.h"
#include "host/encoder/encoder.h"
#include "host/stream/fanout.h"
#include "host/stream/pacing.h"
#include "proto/line_sink.h"
#include "proto/now.h"
#include "support/fake_clock.h"
#include "support/stdout_capture.h"
#include "support/stream_receiver.h"

namespace nyro::host::stream {
namespace {

// Lines go to standard output, where the tests that check them capture it.
proto::StdoutSink stdout_lines;

using namespace std::chrono_literals;

// Nothing but the whole screen is ever shared here.
class NoWindows final : public WindowSystem {
 public:
  bool is_window(std::int64_t) override { return false; }
  std::string exe_of(std::int64_t) override { return {}; }
  std::optional<apps::AppWindow> find_by_exe(const std::string&) override { return {}; }
  std::optional<Rect> client_rect(std::int64_t) override { return {}; }
  void bring_to_front(std::int64_t) override {}
};

const StreamConfig kSmall{320, 180, 30, 2000, false, false};

TEST(CaptureLoop, SetUpFailuresCarryTheirContextWord) {
  NoWindows windows;
  struct Case {
    const char* what;
    bool refuse_capture;
    StreamConfig config;
    std::string prefix;
  };
  const Case cases[] = {
      {"no screen", true, kSmall, "open capture: no screen here"},
      {"no encoder for that size", false, StreamConfig{0, 0, 30, 2000, false, false},
       "encoder setup: "},
  };
  for (const auto& c : cases) {
    auto screen = std::make_shared<FakeScreen>();
    screen->refuse = c.refuse_capture;
    auto shared = std::make_shared<Shared>(Target{});
    Status s = run_inner(std::make_shared<Fanout>(), shared, c.config, stdout_lines,
                         fake_opener(screen), windows, system_clock());
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().rfind(c.prefix, 0), 0u) << c.what << ": " << s.error();
  }
}

TEST(CaptureLoop, LostCaptureIsOpenedAgainAndStartsWithAKeyframe) {
  NoWindows windows;
  auto screen = std::make_shared<FakeScreen>();
  screen->red = 255;
  auto shared = std::make_shared<Shared>(Target{});
  test::StreamReceiver receiver;
  Status result;
  std::thread stream([&] {
    result = run_inner(receiver.fanout(), shared, kSmall, stdout_lines, fake_opener(screen),
                       windows, system_clock());
  });
  test::Decoder decoder;
  auto first = receiver.next(10s);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->keyframe());
  ASSERT_TRUE(decoder.decode(*first));
  EXPECT_NEAR(decoder.at(160, 90).v, test::bt709(255, 0, 0).v, 12);

  // The screen changes size and colour while the capture is lost.
  {
    std::lock_guard lock(screen->mu);
    screen->lose = true;
    screen->output = Rect{0, 0, 1280, 720};
    screen->red = 0;
    screen->blue = 255;
  }
  std::optional<test::ReceivedFrame> after;
  for (int i = 0; i < 20; ++i) {
    auto f = receiver.next(2s);
    ASSERT_TRUE(f);
    ASSERT_TRUE(decoder.decode(*f));
    if (f->keyframe()) {
      after = std::move(f);
      break;
    }
  }
  ASSERT_TRUE(after) << "no keyframe after the capture came back";
  EXPECT_EQ(screen->opened(), 2);
  EXPECT_NEAR(decoder.at(160, 90).u, test::bt709(0, 0, 255).u, 12);
  const Mapping m = shared->get_mapping();
  EXPECT_EQ(m.source_right, 1280);  // the new screen, shown whole
  EXPECT_EQ(m.content_right, 320);

  shared->stop = true;
  stream.join();
  EXPECT_TRUE(result) << result.error();
}

// A screen that changed while the shared window was missing is shown as it is now once the
// whole screen is shared again, even when it stays still from then on.
TEST(CaptureLoop, ChangesWhileMissingAreShownAfterwards) {
  NoWindows windows;
  auto screen = std::make_shared<FakeScreen>();
  screen->red = 255;
  auto shared = std::make_shared<Shared>(Target{});
  test::StreamReceiver receiver;
  Status result;
  std::thread stream([&] {
    result = run_inner(receiver.fanout(), shared, kSmall, stdout_lines, fake_opener(screen),
                       windows, system_clock());
  });
  test::Decoder decoder;
  // Decodes every frame (each builds on the one before) until `check` holds.
  auto frame_where = [&](auto check, int frames = 40) {
    for (int i = 0; i < frames; ++i) {
      auto f = receiver.next(2s);
      if (!f || !decoder.decode(*f)) return false;
      if (check(decoder.at(160, 90))) return true;
    }
    return false;
  };
  auto near = [](test::Yuv got, test::Yuv want) {
    return std::abs(got.y - want.y) <= 12 && std::abs(got.u - want.u) <= 12 &&
           std::abs(got.v - want.v) <= 12;
  };
  ASSERT_TRUE(frame_where([&](test::Yuv p) { return near(p, test::bt709(255, 0, 0)); }));

  // A window that does not exist: black frames.
  {
    std::lock_guard lock(shared->target_mu);
    shared->target = Target{"", 77};
  }
  shared->target_changed = true;
  ASSERT_TRUE(frame_where([&](test::Yuv p) { return near(p, test::bt709(0, 0, 0)); }));
  // The screen turns blue meanwhile; a black frame goes out for that change.
  {
    std::lock_guard lock(screen->mu);
    screen->red = 0;
    screen->blue = 255;
    screen->changed = true;
  }
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(screen->mu);
      if (!screen->changed) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  const std::uint64_t seen_at = proto::now_us();
  for (;;) {  // a frame made after the change was seen
    auto f = receiver.next(2s);
    ASSERT_TRUE(f);
    ASSERT_TRUE(decoder.decode(*f));
    if (f->capture_us > seen_at) break;
  }
  EXPECT_TRUE(near(decoder.at(160, 90), test::bt709(0, 0, 0)));

  {
    std::lock_guard lock(shared->target_mu);
    shared->target = Target{};
  }
  shared->target_changed = true;
  EXPECT_TRUE(frame_where([&](test::Yuv p) { return near(p, test::bt709(0, 0, 255)); }, 4))
      << "still the picture read before the window was shared";

  shared->stop = true;
  stream.join();
  EXPECT_TRUE(result) << result.error();
}

// The picture is converted while the screen is read, where the capture tells how far it got, and
// after the read where it does not. A read that fails half way ends that conversion (nothing
// waits for rows that never come) and the next picture shows the whole screen as it is.
TEST(CaptureLoop, AReadThatFailsHalfWayIsFollowedByAWholePicture) {
  for (const bool tells : {true, false}) {
    SCOPED_TRACE(tells ? "the capture tells how far it got" : "the capture says nothing");
    NoWindows windows;
    auto screen = std::make_shared<FakeScreen>();
    screen->red = 255;
    screen->tells = tells;
    auto shared = std::make_shared<Shared>(Target{});
    test::StreamReceiver receiver;
    Status result;
    std::thread stream([&] {
      result = run_inner(receiver.fanout(), shared, kSmall, stdout_lines, fake_opener(screen),
                         windows, system_clock());
    });
    test::Decoder decoder;
    // Decodes frames until the top and the bottom of the picture are of one colour.
    auto frame_all = [&](test::Yuv want) {
      for (int i = 0; i < 40; ++i) {
        auto f = receiver.next(2s);
        if (!f || !decoder.decode(*f)) return false;
        const bool top = std::abs(decoder.at(160, 10).u - want.u) <= 12 &&
                         std::abs(decoder.at(160, 10).v - want.v) <= 12;
        const bool bottom = std::abs(decoder.at(160, 170).u - want.u) <= 12 &&
                            std::abs(decoder.at(160, 170).v - want.v) <= 12;
        if (top && bottom) return true;
      }
      return false;
    };
    EXPECT_TRUE(frame_all(test::bt709(255, 0, 0)));
    // The screen turns blue; its first read fails half way, and the capture stays as it is.
    {
      std::lock_guard lock(screen->mu);
      screen->fail_midway = 1;
      screen->refuse = true;
      screen->red = 0;
      screen->blue = 255;
      screen->changed = true;
    }
    EXPECT_TRUE(frame_all(test::bt709(0, 0, 255)));
    {
      std::lock_guard lock(screen->mu);
      EXPECT_EQ(screen->fail_midway, 0);
    }
    shared->stop = true;
    stream.join();
    EXPECT_TRUE(result) << result.error();
  }
}

// One window of "game" that the test moves about.
class OneWindow final : public WindowSystem {
 public:
  static constexpr std::int64_t kHandle = 5;
  explicit OneWindow(Rect client) : client_(client) {}
  void move_to(Rect client) {
    std::lock_guard lock(mu_);
    client_ = client;
  }
  bool is_window(std::int64_t window_id) override { return window_id == kHandle; }
  std::string exe_of(std::int64_t window_id) override { return window_id == kHandle ? "game" : ""; }
  std::optional<apps::AppWindow> find_by_exe(const std::string&) override { return {}; }
  std::optional<Rect> client_rect(std::int64_t window_id) override {
    std::lock_guard lock(mu_);
    if (window_id != kHandle) return std::nullopt;
    return client_;
  }
  void bring_to_front(std::int64_t) override {}

 private:
  std::mutex mu_;
  Rect client_;
};

// A shared window moved onto another monitor: that monitor is captured, and no frame shows more
// of it than the window, not even the keyframe that starts the new capture.
TEST(CaptureLoop, FollowsTheSharedWindowToAnotherMonitorShowingOnlyTheWindow) {
  const Rect left{0, 0, 640, 360}, right{640, 0, 1280, 360};
  auto screen = std::make_shared<FakeScreen>();
  screen->blue = 255;
  screen->monitors = {{left, true}, {right, false}};
  OneWindow windows(Rect{100, 100, 300, 300});  // square: black bars left and right
  auto shared = std::make_shared<Shared>(Target{"", OneWindow::kHandle});
  test::StreamReceiver receiver;
  Status result;
  std::thread stream([&] {
    result = run_inner(receiver.fanout(), shared, kSmall, stdout_lines, fake_opener(screen),
                       windows, system_clock());
  });
  // 200 x 200 in 320 x 180: 180 x 180 at x 70.
  auto boxed = [](const test::Decoder& d) {
    return std::abs(d.at(20, 90).y - test::bt709(0, 0, 0).y) <= 12 &&
           std::abs(d.at(160, 90).u - test::bt709(0, 0, 255).u) <= 12;
  };
  test::Decoder decoder;
  auto first = receiver.next(10s);
  ASSERT_TRUE(first);
  ASSERT_TRUE(decoder.decode(*first));
  EXPECT_TRUE(boxed(decoder));

  windows.move_to(Rect{900, 100, 1100, 300});
  for (int i = 0; i < 40; ++i) {
    auto f = receiver.next(2s);
    ASSERT_TRUE(f);
    ASSERT_TRUE(decoder.decode(*f));
    EXPECT_TRUE(boxed(decoder)) << "frame " << i << " after the move";
    if (f->keyframe()) break;
  }
  const Mapping m = shared->get_mapping();
  EXPECT_EQ((Rect{m.source_left, m.source_top, m.source_right, m.source_bottom}),
            (Rect{900, 100, 1100, 300}));
  EXPECT_EQ(screen->opened(), 2);

  shared->stop = true;
  stream.join();
  EXPECT_TRUE(result) << result.error();
}

TEST(CaptureLoop, WithoutHevcEncodersFallsBackToH264AndSaysSo) {
  if (encoder::Encoder::build(
          {{320, 180, 30, 2000, true, false}, picture::PixelFormat::Nv12, encoder::kHevcMain}, 0)) {
    GTEST_SKIP() << "this machine has an HEVC encoder";
  }
  NoWindows windows;
  auto screen = std::make_shared<FakeScreen>();
  auto shared = std::make_shared<Shared>(Target{});
  test::StreamReceiver receiver;
  test::StdoutCapture capture;
  Status result;
  StreamConfig config = kSmall;
  config.hevc = config.full_color = true;
  std::thread stream([&] {
    result = run_inner(receiver.fanout(), shared, config, stdout_lines, fake_opener(screen),
                       windows, system_clock());
  });
  auto first = receiver.next(10s);
  shared->stop = true;
  stream.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->flags & (proto::ChunkFlags::Hevc | proto::ChunkFlags::FullColor), 0);
  test::Decoder decoder;  // an H.264 decoder
  EXPECT_TRUE(decoder.decode(*first));
  const std::string out = capture.text();
  const auto full = out.find("[stream] 4:4:4 encoder unavailable (");
  const auto hevc = out.find("[stream] HEVC encoder unavailable (", full);
  EXPECT_NE(full, std::string::npos) << out;
  EXPECT_NE(hevc, std::string::npos) << out;
  EXPECT_NE(out.find("), using H.264\n", hevc), std::string::npos) << out;
  EXPECT_NE(out.find("\n@encoder "), std::string::npos) << out;
  EXPECT_EQ(out.find("(4:4:4)"), std::string::npos) << out;
}

// An encoder that works on each picture until the test lets it go, counting what it sees.
class HeldEncoder final : public encoder::VideoEncoder {
 public:
  struct Counts {
    int submitted = 0, taken = 0, encoded = 0;
    std::size_t most_waiting = 0;  // pictures queued at once, the one being encoded not counted
    int longest_wait = 0;          // encodes finished while one picture waited in the queue
    int over_held = 0;  // pictures handed in whose pixels are those of a picture still held
  };

  const std::string& name() const override { return name_; }
  bool hevc() const override { return false; }
  std::optional<std::vector<std::uint8_t>> parameter_sets() const override { return {}; }
  bool can_change_bitrate() const override { return false; }
  void set_bitrate_kbps(std::uint32_t) override {}
  void force_keyframe() override {}

  Status submit(const picture::Picture& picture, std::uint64_t time_us) override {
    std::lock_guard lock(mu_);
    if (finished_) return fail("the stream has ended");
    const std::uint8_t* pixels = picture.plane(0).data;
    const bool held =
        pixels == encoding_ || std::any_of(queue_.begin(), queue_.end(),
                                           [&](const Waiting& w) { return w.pixels == pixels; });
    if (held) ++counts_.over_held;
    queue_.push_back({time_us, counts_.encoded, pixels});
    ++counts_.submitted;
    counts_.most_waiting = std::max(counts_.most_waiting, queue_.size());
    cv_.notify_all();
    return {};
  }

  Result<Step> encode_next(const std::function<void()>& taken) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty() || finished_; });
    Step step;
    if (queue_.empty()) {
      step.drained = true;
      return step;
    }
    const Waiting picture = queue_.front();
    queue_.pop_front();
    const int number = ++counts_.taken;
    encoding_ = picture.pixels;
    counts_.longest_wait = std::max(counts_.longest_wait, counts_.encoded - picture.encoded_before);
    cv_.notify_all();
    lock.unlock();
    if (taken) taken();
    lock.lock();
    cv_.wait(lock, [&] { return let_go_ >= number || finished_; });  // "encoding"
    ++counts_.encoded;
    encoding_ = nullptr;
    cv_.notify_all();
    step.frames.push_back(encoder::EncodedFrame{{0, 0, 0, 1, 0x41, 0x9A}, picture.time_us, false});
    return step;
  }

  void finish() override {
    std::lock_guard lock(mu_);
    finished_ = true;
    cv_.notify_all();
  }

  // Test side: ends the encoding of the oldest picture held; waits for what the encoder sees.
  void let_go() {
    std::lock_guard lock(mu_);
    ++let_go_;
    cv_.notify_all();
  }
  bool wait_until(const std::function<bool(const Counts&)>& seen) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return seen(counts_); });
  }
  Counts counts() {
    std::lock_guard lock(mu_);
    return counts_;
  }

 private:
  struct Waiting {
    std::uint64_t time_us;
    int encoded_before;
    const std::uint8_t* pixels;
  };
  const std::string name_ = "held";
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Waiting> queue_;
  Counts counts_;
  int let_go_ = 0;
  bool finished_ = false;
  const std::uint8_t* encoding_ = nullptr;  // the pixels of the picture being encoded
};

// An encoder chooser that always hands out the held encoder.
EncoderChooser choosing(std::shared_ptr<HeldEncoder> held) {
  return [held](const StreamConfig&, std::uint32_t, proto::LineSink&) {
    return Result<ChosenEncoder>(ChosenEncoder{held, false});
  };
}

// The next picture is read and handed over while the encoder works on the one before, so a
// frame costs the slower of the two; but only one picture waits, and it waits for one encode at
// most, so a frame's latency does not grow as the stream goes on.
TEST(CaptureLoop, NextPictureIsMadeWhileTheLastIsEncoded) {
  NoWindows windows;
  auto screen = std::make_shared<FakeScreen>();
  auto shared = std::make_shared<Shared>(Target{});
  auto held = std::make_shared<HeldEncoder>();
  test::FakeClock clock;
  const auto interval = std::chrono::microseconds(pacing_for(kSmall.frame_rate).interval_us);
  Status result;
  std::thread stream([&] {
    result = run_inner(std::make_shared<Fanout>(), shared, kSmall, stdout_lines,
                       fake_opener(screen), windows, clock, choosing(held));
  });
  auto grabs = [&] {
    std::lock_guard lock(screen->mu);
    return screen->grabs;
  };
  // The screen changes and the next frame's slot comes.
  auto change = [&] {
    {
      std::lock_guard lock(screen->mu);
      screen->changed = true;
    }
    clock.advance(interval);
  };

  ASSERT_TRUE(held->wait_until([](const HeldEncoder::Counts& c) { return c.taken == 1; }));
  change();
  ASSERT_TRUE(held->wait_until([](const HeldEncoder::Counts& c) { return c.submitted == 2; }))
      << "picture 2 was not made while picture 1 was encoded";
  for (int k = 1; k <= 6; ++k) {
    // Picture k is being encoded and k + 1 waits. The screen changes again, but no picture is
    // made for that while one waits.
    change();
    EXPECT_EQ(grabs(), k + 1);
    EXPECT_EQ(held->counts().submitted, k + 1);
    held->let_go();
    ASSERT_TRUE(held->wait_until([k](const HeldEncoder::Counts& c) { return c.taken == k + 1; }));
    ASSERT_TRUE(held->wait_until([k](const HeldEncoder::Counts& c) {
      return c.submitted == k + 2;
    })) << "picture "
        << k + 2 << " was not made while picture " << k + 1 << " was encoded";
  }
  shared->stop = true;
  stream.join();
  EXPECT_TRUE(result) << result.error();
  const HeldEncoder::Counts c = held->counts();
  EXPECT_EQ(c.most_waiting, 1u);
  EXPECT_LE(c.longest_wait, 1);
  EXPECT_EQ(shared->frames.load(), static_cast<std::uint32_t>(c.encoded));
}

// Reads of the screen that fail one after another (the capture cannot be opened again in the
// meantime) never bring the ring round to the picture the encoder is working on.
TEST(CaptureLoop, FailedGrabsLeaveThePictureBeingEncodedAlone) {
  NoWindows windows;
  auto screen = std::make_shared<FakeScreen>();
  auto shared = std::make_shared<Shared>(Target{});
  auto held = std::make_shared<HeldEncoder>();
  test::FakeClock clock;
  Status result;
  std::thread stream([&] {
    result = run_inner(std::make_shared<Fanout>(), shared, kSmall, stdout_lines,
                       fake_opener(screen), windows, clock, choosing(held));
  });
  ASSERT_TRUE(held->wait_until([](const HeldEncoder::Counts& c) { return c.taken == 1; }));
  {
    std::lock_guard lock(screen->mu);
    screen->fail_grabs = static_cast<int>(kRingSize) - 1;
    screen->refuse = true;
    screen->changed = true;
  }
  clock.advance(std::chrono::microseconds(pacing_for(kSmall.frame_rate).interval_us));
  ASSERT_TRUE(held->wait_until([](const HeldEncoder::Counts& c) { return c.submitted == 2; }));
  {
    std::lock_guard lock(screen->mu);
    EXPECT_EQ(screen->fail_grabs, 0);
  }
  EXPECT_EQ(held->counts().over_held, 0) << "the picture being encoded was written over";
  held->let_go();
  held->let_go();
  shared->stop = true;
  stream.join();
  EXPECT_TRUE(result) << result.error();
}

}  // namespace
}  // namespace nyro::host::stream
