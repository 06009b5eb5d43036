#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <xcb/xcb.h>

#include <cstring>

#include "apps/app_window.h"
#include "host/stream/damage_bands.h"
#include "host/stream/run.h"
#include "host/stream/x11_capture.h"
#include "proto/line_sink.h"
#include "support/paint_window.h"
#include "support/stdout_capture.h"
#include "support/stream_receiver.h"
#include "two_monitors.h"
#include "x11/connection.h"

namespace nyro::host::stream {
namespace {

// Lines go to standard output, where the tests that check them capture it.
proto::StdoutSink stdout_lines;

using namespace std::chrono_literals;
using test::Decoder;
using test::eventually;
using test::PaintWindow;
using test::ReceivedFrame;
using test::Yuv;

constexpr int kTolerance = 12;

::testing::AssertionResult near(Yuv got, Yuv want) {
  if (std::abs(got.y - want.y) <= kTolerance && std::abs(got.u - want.u) <= kTolerance &&
      std::abs(got.v - want.v) <= kTolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got Y " << got.y << " U " << got.u << " V " << got.v
                                       << ", want " << want.y << " " << want.u << " " << want.v;
}

const Yuv kRed = test::bt709(255, 0, 0), kGreen = test::bt709(0, 255, 0),
          kBlue = test::bt709(0, 0, 255), kWhite = test::bt709(255, 255, 255),
          kBlack = test::bt709(0, 0, 0);

// One pipeline sending to one guest on loopback.
class Pipeline {
 public:
  Pipeline(StreamConfig config, Target target)
      : shared_(std::make_shared<Shared>(std::move(target))) {
    thread_ = std::thread(
        [this, config] { result_ = run(receiver_.fanout(), shared_, config, stdout_lines); });
  }
  ~Pipeline() { (void)stop(); }

  Shared& shared() { return *shared_; }
  test::StreamReceiver& receiver() { return receiver_; }

  std::optional<ReceivedFrame> next(std::chrono::milliseconds timeout = 30s) {
    return receiver_.next(timeout);
  }
  // Decodes frames until one arrives whose picture satisfies `check`, or the time is up.
  bool picture_where(Decoder& decoder, const std::function<bool(const Decoder&)>& check,
                     std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      auto frame = next(500ms);
      if (frame && decoder.decode(*frame) && check(decoder)) return true;
    }
    return false;
  }

  Status stop() {
    if (thread_.joinable()) {
      shared_->stop = true;
      thread_.join();
    }
    return result_;
  }

 private:
  test::StreamReceiver receiver_;
  std::shared_ptr<Shared> shared_;
  Status result_;
  std::thread thread_;
};

StreamConfig config_720p(std::uint32_t fps = 30, std::uint32_t kbps = 8000) {
  return StreamConfig{1280, 720, fps, kbps, false, false};
}

// The centres of the four quarters of a painted window, in frame pixels, for a window shown at
// `content` in the frame.
struct Quarters {
  int left_x, right_x, top_y, bottom_y;
};
Quarters quarters(const Rect& content) {
  return {content.left + content.width() / 4, content.left + content.width() * 3 / 4,
          content.top + content.height() / 4, content.top + content.height() * 3 / 4};
}

bool shows_quarters(const Decoder& d, const Rect& content) {
  const Quarters q = quarters(content);
  return near(d.at(q.left_x, q.top_y), kRed) && near(d.at(q.right_x, q.top_y), kGreen) &&
         near(d.at(q.left_x, q.bottom_y), kBlue) && near(d.at(q.right_x, q.bottom_y), kWhite);
}

TEST(PipelineOnX11, ScreenComesThroughWithItsColoursInPlace) {
  PaintWindow window(PAINT_WINDOW, "Colours", 400, 300);
  ASSERT_NE(window.window(), 0);
  ASSERT_TRUE(eventually([&] { return apps::client_rect(window.window()).has_value(); }));
  const Rect where = *apps::client_rect(window.window());

  test::StdoutCapture capture;
  Pipeline pipeline(config_720p(), Target{});
  auto first = pipeline.next(30s);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->keyframe());
  Decoder decoder;
  ASSERT_TRUE(decoder.decode(*first));
  EXPECT_EQ(decoder.width(), 1280);
  EXPECT_EQ(decoder.height(), 720);
  // The screen is 1280 x 720 too: one desktop pixel per frame pixel.
  EXPECT_TRUE(shows_quarters(decoder, where)) << "window at " << where.left << "," << where.top;

  const Mapping m = pipeline.shared().get_mapping();
  EXPECT_TRUE(m.valid);
  EXPECT_EQ((Rect{m.content_left, m.content_top, m.content_right, m.content_bottom}),
            (Rect{0, 0, 1280, 720}));
  EXPECT_EQ((Rect{m.source_left, m.source_top, m.source_right, m.source_bottom}),
            (Rect{0, 0, 1280, 720}));

  EXPECT_TRUE(pipeline.stop());
  const std::string out = capture.text();
  EXPECT_NE(out.find("[stream] 1280x720 @ 30 fps, 8 Mbps, encoder: "), std::string::npos) << out;
  EXPECT_NE(out.find("\n@encoder "), std::string::npos) << out;
  EXPECT_NE(out.find("@target state=screen\n"), std::string::npos) << out;
}

TEST(PipelineOnX11, SharedWindowIsLetterboxedAndTurnsBlackWhenMinimised) {
  PaintWindow window(PAINT_WINDOW, "Shared", 400, 300);
  ASSERT_NE(window.window(), 0);
  ASSERT_TRUE(eventually([&] { return apps::client_rect(window.window()).has_value(); }));

  test::StdoutCapture capture;
  Pipeline pipeline(config_720p(), Target{"NYRO_PAINT_WINDOW", 0});
  // 400 x 300 fills the frame's height: 960 x 720, centred.
  const Rect content{160, 0, 1120, 720};
  Decoder decoder;
  EXPECT_TRUE(pipeline.picture_where(decoder, [&](const Decoder& d) {
    return shows_quarters(d, content) && near(d.at(80, 360), kBlack) &&
           near(d.at(1200, 360), kBlack);
  }));
  const Mapping shown = pipeline.shared().get_mapping();
  EXPECT_TRUE(shown.valid);
  EXPECT_EQ(
      (Rect{shown.content_left, shown.content_top, shown.content_right, shown.content_bottom}),
      content);
  EXPECT_EQ((Rect{shown.source_left, shown.source_top, shown.source_right, shown.source_bottom}),
            *apps::client_rect(window.window()));
  // The window found by its program is remembered.
  EXPECT_EQ(pipeline.shared().get_target().window, window.window());

  ASSERT_TRUE(test::minimise(window.window()));
  ASSERT_TRUE(eventually([&] { return !pipeline.shared().get_mapping().valid; }));
  // Every frame is decoded: each one builds on the one before.
  EXPECT_TRUE(pipeline.picture_where(decoder, [&](const Decoder& d) {
    const Quarters q = quarters(content);
    return near(d.at(q.left_x, q.top_y), kBlack) && near(d.at(q.right_x, q.bottom_y), kBlack) &&
           near(d.at(640, 360), kBlack);
  }));
  // Minimised after it was shared: it is not brought back, not even after the pipeline has
  // gone through more captures of the missing window.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pipeline.next(5s)) << "frame " << i;
  EXPECT_TRUE(apps::is_minimised(window.window()));

  EXPECT_TRUE(pipeline.stop());
  const std::string out = capture.text();
  const auto shown_at = out.find("@target state=window\n");
  const auto missing_at = out.find("@target state=missing\n", shown_at);
  EXPECT_NE(shown_at, std::string::npos) << out;
  EXPECT_NE(missing_at, std::string::npos) << out;
  EXPECT_EQ(out.find("@target state=screen"), std::string::npos) << out;
}

TEST(PipelineOnX11, StillScreenRepeatsTwiceASecondAndKeyframesComeOnRequest) {
  Pipeline pipeline(config_720p(60), Target{});
  auto previous = pipeline.next(30s);
  ASSERT_TRUE(previous);
  // The first frames follow each other closely; once the screen stands still, frames come as
  // repeats far apart. Wait for the first such gap.
  for (;;) {
    auto f = pipeline.next(5s);
    ASSERT_TRUE(f) << "no repeat of the still screen";
    const bool repeat = f->capture_us - previous->capture_us >= 300'000;
    previous = std::move(f);
    if (repeat) break;
  }

  // A busy machine makes every repeat later by as long as the loop waits for a processor. A
  // thread of this test sleeping in short steps meanwhile measures that wait, and the repeats
  // may be late by as much, never early.
  std::atomic<bool> measuring{true};
  std::atomic<std::int64_t> worst_late_us{0};
  std::thread lateness([&] {
    while (measuring) {
      const auto before = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(4ms);
      const auto late = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - before - 4ms)
                            .count();
      if (late > worst_late_us) worst_late_us = late;
    }
  });
  std::vector<ReceivedFrame> frames;
  while (frames.size() < 5) {
    auto f = pipeline.next(30s);
    if (!f) break;
    frames.push_back(std::move(*f));
  }
  if (frames.size() < 5) {
    measuring = false;
    lateness.join();
    FAIL() << "the still screen stopped being repeated after " << frames.size() << " frames";
  }
  std::vector<std::uint64_t> gaps;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    gaps.push_back(frames[i].capture_us - frames[i - 1].capture_us);
    EXPECT_FALSE(frames[i].keyframe());
  }

  // A keyframe request on a still screen is served at once, not at the next repeat.
  const std::uint64_t asked = proto::now_us();
  pipeline.shared().keyframe_request = true;
  auto key = pipeline.next(30s);
  measuring = false;
  lateness.join();
  const auto late = static_cast<std::uint64_t>(worst_late_us.load());

  std::sort(gaps.begin(), gaps.end());
  EXPECT_GE(gaps[gaps.size() / 2], 450'000u);
  EXPECT_LE(gaps[gaps.size() / 2], 600'000u + late)
      << "the waits for a processor were up to " << late << " us";
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->keyframe());
  EXPECT_LT(key->capture_us - std::min(asked, key->capture_us), 200'000u + late)
      << "the waits for a processor were up to " << late << " us";
  EXPECT_TRUE(pipeline.stop());
}

// Records what a grab tells: the rows it reads and how far it got, and checks at each step that
// the rows said to be final hold the new picture.
struct GrabLog final : public GrabListener {
  std::vector<RowBand> read;
  std::vector<std::int32_t> finals;
  std::function<bool(std::int32_t)> final_rows_right;  // rows before the argument are right
  int wrong = 0;
  void reading(const std::vector<RowBand>& rows) override { read = rows; }
  void final_up_to(std::int32_t row) override {
    finals.push_back(row);
    if (final_rows_right && !final_rows_right(row)) ++wrong;
  }
};

// After the first grab only the rows that changed are read again: rows far from a change keep
// whatever the picture held, here a marker the test wrote over the grabbed screen. A grab reads
// tall bands in pieces of at most about a quarter of the screen, cut on even rows, and says
// which rows are final as each piece comes in.
TEST(X11Capture, AfterTheFirstGrabReadsOnlyTheChangedRows) {
  PaintWindow window(PAINT_WINDOW, "Rows", 200, 100);
  ASSERT_NE(window.window(), 0);
  ASSERT_TRUE(eventually([&] { return apps::client_rect(window.window()).has_value(); }));
  const Rect where = *apps::client_rect(window.window());
  auto opened = open_x11_capture(CaptureWish{});
  ASSERT_TRUE(opened) << opened.error();
  ScreenCapture& capture = **opened;
  const Rect output = capture.output();
  ASSERT_GT(output.height(), where.bottom + 2 * kBandGap) << "no rows below the window";
  GrabLog first;
  ASSERT_TRUE(capture.grab(&first));
  const std::int32_t height = output.height();
  ASSERT_FALSE(first.read.empty());
  EXPECT_EQ(first.read.front().first, 0);
  EXPECT_EQ(first.read.back().last, height);
  for (std::size_t i = 0; i < first.read.size(); ++i) {
    const RowBand& piece = first.read[i];
    EXPECT_LE(piece.last - piece.first, height / 4 + 2) << "piece " << i;
    if (i > 0) {
      EXPECT_EQ(piece.first, first.read[i - 1].last) << "piece " << i;
      EXPECT_EQ(piece.first % 2, 0) << "piece " << i;
    }
  }
  ASSERT_EQ(first.finals.size(), first.read.size());
  EXPECT_TRUE(std::is_sorted(first.finals.begin(), first.finals.end()));
  EXPECT_EQ(first.finals.back(), height);

  const picture::Plane p = capture.picture().plane(0);
  auto pixel = [&](std::int32_t x, std::int32_t y) {
    const std::uint8_t* px =
        p.data + static_cast<std::ptrdiff_t>(p.stride) * (y - output.top) + (x - output.left) * 4;
    return std::uint32_t{px[2]} << 16 | std::uint32_t{px[1]} << 8 | px[0];
  };
  EXPECT_EQ(pixel(where.left + 5, where.top + 5), 0xFF0000u);  // the red quarter
  for (std::uint32_t y = 0; y < p.rows; ++y) std::memset(p.data + y * p.stride, 0x5A, p.row);

  ASSERT_TRUE(window.command("fill 00FF00"));
  ASSERT_TRUE(eventually([&] {
    auto changed = capture.wait_for_change(10ms);
    return changed && *changed;
  }));
  GrabLog second;
  second.final_rows_right = [&](std::int32_t row) {
    for (const std::int32_t y : {where.top + 5, where.bottom - 5}) {
      if (y - output.top < row && pixel(where.left + 5, y) != 0x00FF00u) return false;
    }
    return true;
  };
  ASSERT_TRUE(capture.grab(&second));
  EXPECT_EQ(second.wrong, 0) << "rows said to be final before they were read";
  EXPECT_EQ(pixel(where.left + 5, where.top + 5), 0x00FF00u);
  EXPECT_EQ(pixel(where.right - 5, where.bottom - 5), 0x00FF00u);
  EXPECT_EQ(pixel(where.left + 5, where.bottom + kBandGap + 5), 0x5A5A5Au) << "a row read again";
  ASSERT_FALSE(second.read.empty());
  EXPECT_LE(second.read.front().first, where.top - output.top);
  EXPECT_GE(second.read.back().last, where.bottom - output.top);
  EXPECT_LT(second.read.back().last, height) << "the whole screen read again";
  ASSERT_FALSE(second.finals.empty());
  EXPECT_EQ(second.finals.back(), height);

  // Damage over every row (a game, a video): the whole output is read again. The next small
  // change goes back to reading only its own rows.
  auto fill_screen = x11::Connection::open();
  ASSERT_TRUE(fill_screen) << fill_screen.error();
  xcb_connection_t* c = fill_screen->get();
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const std::uint32_t values[] = {0x123456u, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
  xcb_create_gc(c, gc, fill_screen->root(), XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE, values);
  const xcb_rectangle_t all{
      static_cast<std::int16_t>(output.left), static_cast<std::int16_t>(output.top),
      static_cast<std::uint16_t>(output.width()), static_cast<std::uint16_t>(output.height())};
  xcb_poly_fill_rectangle(c, fill_screen->root(), gc, 1, &all);
  xcb_free_gc(c, gc);
  // Answered once the server has drawn it.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  ASSERT_TRUE(eventually([&] {
    auto changed = capture.wait_for_change(10ms);
    return changed && *changed;
  }));
  ASSERT_TRUE(capture.grab(nullptr));
  // Read in pieces that meet: joined, they are every row.
  std::vector<RowBand> joined;
  for (const RowBand& piece : capture.grabbed_rows()) {
    if (!joined.empty() && joined.back().last == piece.first) {
      joined.back().last = piece.last;
    } else {
      joined.push_back(piece);
    }
  }
  EXPECT_EQ(joined, (std::vector<RowBand>{{0, output.height()}}));
  EXPECT_EQ(pixel(where.left + 5, where.bottom + kBandGap + 5), 0x123456u);

  ASSERT_TRUE(window.command("fill 0000FF"));
  ASSERT_TRUE(eventually([&] {
    auto changed = capture.wait_for_change(10ms);
    return changed && *changed;
  }));
  ASSERT_TRUE(capture.grab(nullptr));
  EXPECT_EQ(pixel(where.left + 5, where.top + 5), 0x0000FFu);
  ASSERT_FALSE(capture.grabbed_rows().empty());
  EXPECT_GT(capture.grabbed_rows().front().first, 0) << "the whole output read again";
}

TEST(PipelineOnX11, BitrateChangeShowsInFrameSizes) {
  PaintWindow busy(PAINT_WINDOW, "Busy", 640, 480, "--animate");
  ASSERT_NE(busy.window(), 0);
  Pipeline pipeline(config_720p(30, 20000), Target{});
  auto mean_size = [&] {
    pipeline.receiver().clear();
    std::uint64_t bytes = 0, count = 0;
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < end) {
      auto f = pipeline.next(1s);
      if (f && !f->keyframe()) {
        bytes += f->data.size();
        ++count;
      }
    }
    return count == 0 ? 0 : bytes / count;
  };
  ASSERT_TRUE(pipeline.next(30s));  // the encoder runs
  const auto high = mean_size();
  pipeline.shared().pending_bitrate_kbps = 1000;
  // The capture loop takes the new rate to the encoder with its next frame.
  ASSERT_TRUE(eventually([&] { return pipeline.shared().pending_bitrate_kbps == 0; }));
  const auto low = mean_size();
  EXPECT_GT(high, 0u);
  EXPECT_GT(low, 0u);
  EXPECT_LT(low * 4, high) << "at 20 Mbit/s " << high << " bytes, at 1 Mbit/s " << low;
  EXPECT_TRUE(pipeline.stop());
}

TEST(PipelineOnX11, CaptureTakesThePrimaryMonitorAndFollowsTheSharedWindow) {
  test::TwoMonitors monitors;
  ASSERT_TRUE(monitors.ok());
  PaintWindow window(PAINT_WINDOW, "Mover", 300, 200);
  ASSERT_NE(window.window(), 0);
  ASSERT_TRUE(eventually([&] { return apps::client_rect(window.window()).has_value(); }));
  ASSERT_LT(apps::client_rect(window.window())->right, 640) << "placed on the left monitor";

  const StreamConfig config{640, 720, 30, 4000, false, false};
  {
    Pipeline screen(config, Target{});
    ASSERT_TRUE(eventually([&] { return screen.shared().get_mapping().valid; }));
    const Mapping m = screen.shared().get_mapping();
    EXPECT_EQ((Rect{m.source_left, m.source_top, m.source_right, m.source_bottom}),
              (Rect{0, 0, 640, 720}));
    EXPECT_TRUE(screen.stop());
  }

  Pipeline shared_window(config, Target{"", window.window()});
  // 300 x 200 in 640 x 720: 640 x 426, centred.
  const Rect content{0, 147, 640, 573};
  Decoder decoder;
  ASSERT_TRUE(shared_window.picture_where(
      decoder, [&](const Decoder& d) { return shows_quarters(d, content); }));

  // Moved onto the right monitor, the window is still shown, now from there. (The request is
  // repeated: the window manager may still be busy with the window.)
  int asked = 0;
  ASSERT_TRUE(eventually([&] {
    if (asked++ % 25 == 0) test::move_window(window.window(), 900, 300);
    const Mapping m = shared_window.shared().get_mapping();
    return m.valid && m.source_left >= 640;
  }));
  const Mapping moved = shared_window.shared().get_mapping();
  EXPECT_EQ((Rect{moved.source_left, moved.source_top, moved.source_right, moved.source_bottom}),
            *apps::client_rect(window.window()));
  EXPECT_TRUE(shared_window.picture_where(
      decoder, [&](const Decoder& d) { return shows_quarters(d, content); }));
  EXPECT_TRUE(shared_window.stop());
}

}  // namespace
}  // namespace nyro::host::stream
