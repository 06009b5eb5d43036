// A capture without a display: a screen of one colour that tests change, lose and resize.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

#include "host/stream/screen_capture.h"
#include "picture/picture.h"

namespace nyro::host::stream {

struct FakeScreen {
  std::mutex mu;
  Rect output{0, 0, 640, 360};
  std::uint8_t blue = 0, green = 0, red = 0;
  bool changed = false;  // reported by the next wait
  bool lose = false;     // the next wait reports the capture lost
  bool refuse = false;   // opening fails
  int fail_grabs = 0;    // so many reads of the picture fail from now on
  int fail_midway = 0;   // so many reads fail after saying what they read and reading half
  bool tells = true;     // reads tell a listener which rows they read and how far they got
  int opens = 0;
  int grabs = 0;  // pictures read
  // Monitors of the desktop; empty: the output alone. A wished monitor that is listed is opened.
  std::vector<Monitor> monitors;

  // Read while the capture loop runs: under the lock.
  int opened() {
    std::lock_guard lock(mu);
    return opens;
  }
};

class FakeCapture final : public ScreenCapture {
 public:
  explicit FakeCapture(std::shared_ptr<FakeScreen> screen, Rect output)
      : screen_(std::move(screen)), output_(output) {
    picture_ = *picture::allocate_picture(static_cast<std::uint32_t>(output.width()),
                                          static_cast<std::uint32_t>(output.height()),
                                          picture::PixelFormat::Bgra);
  }

  Rect output() const override { return output_; }

  Result<bool> wait_for_change(std::chrono::microseconds timeout) override {
    {
      std::lock_guard lock(screen_->mu);
      if (screen_->lose) {
        screen_->lose = false;
        return fail("the capture was lost");
      }
      if (screen_->changed) {
        screen_->changed = false;
        return true;
      }
    }
    std::this_thread::sleep_for(timeout);
    return false;
  }

  // Reads the screen's colour into every row, in four pieces from the top.
  Status grab(GrabListener* listener) override {
    std::lock_guard lock(screen_->mu);
    if (screen_->fail_grabs > 0) {
      --screen_->fail_grabs;
      return fail("reading the screen failed");
    }
    if (!screen_->tells) listener = nullptr;
    const picture::Plane p = picture_.plane(0);
    const auto rows = static_cast<std::int32_t>(p.rows);
    if (listener != nullptr) listener->reading({{0, rows}});
    constexpr std::int32_t kPieces = 4;
    for (std::int32_t piece = 0; piece < kPieces; ++piece) {
      if (piece == kPieces / 2 && screen_->fail_midway > 0) {
        --screen_->fail_midway;
        return fail("reading the screen failed half way");
      }
      const std::int32_t first = rows * piece / kPieces, last = rows * (piece + 1) / kPieces;
      for (std::int32_t y = first; y < last; ++y) {
        std::uint8_t* row = p.data + static_cast<std::ptrdiff_t>(p.stride) * y;
        for (std::uint32_t x = 0; x < p.row; x += 4) {
          row[x] = screen_->blue;
          row[x + 1] = screen_->green;
          row[x + 2] = screen_->red;
          row[x + 3] = 0;
        }
      }
      if (listener != nullptr) listener->final_up_to(last);
    }
    ++screen_->grabs;
    return {};
  }

  const picture::Picture& picture() const override { return picture_; }
  std::vector<Monitor> monitors() override {
    std::lock_guard lock(screen_->mu);
    if (screen_->monitors.empty()) return {{output_, true}};
    return screen_->monitors;
  }

 private:
  std::shared_ptr<FakeScreen> screen_;
  Rect output_;
  picture::Picture picture_;
};

inline CaptureOpener fake_opener(std::shared_ptr<FakeScreen> screen) {
  return [screen](const CaptureWish& wish) -> Result<std::unique_ptr<ScreenCapture>> {
    std::lock_guard lock(screen->mu);
    if (screen->refuse) return fail("no screen here");
    Rect output = screen->output;
    if (auto m = choose_monitor(screen->monitors, wish); m) {
      output = screen->monitors[*m].rect;
    } else if (wish.strict) {
      return fail("that screen is no longer there");
    }
    ++screen->opens;
    return std::unique_ptr<ScreenCapture>(new FakeCapture(screen, output));
  };
}

}  // namespace nyro::host::stream
