// The pointer's look read from a virtual display: a test client sets a cursor of its own on a
// window under the pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/cursor/capture.h"
#include "host/cursor/xfixes_source.h"
#include "proto/messages.h"
#include "support/fake_clock.h"
#include "support/x_cursor_client.h"

namespace nyro::host::cursor {
namespace {

using test::CursorClient;
using test::test_pixels;

using namespace std::chrono_literals;

struct Sent {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<Clock::time_point, crypto::Bytes>> shapes;
};

// 15 ms of the loop's clock pass at every look unless the test holds the clock still; the looks
// themselves come as fast as the machine allows, so a busy machine slows the test, never its
// outcome.
constexpr auto kLook = 15ms;

TEST(CursorX11, TheClientsCursorIsCapturedAndResentOnceASecond) {
  CursorClient client;
  ASSERT_TRUE(client.ready());
  client.set(24, 16, 5, 3, test_pixels(24, 16));

  auto source = XFixesSource::open();
  ASSERT_TRUE(source.ok()) << source.error();
  auto image = (*source)->image();
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 24);

  stream::Mapping mapping;
  mapping.frame_width = 1280;
  mapping.frame_height = 720;
  mapping.content_right = 1280;
  mapping.content_bottom = 720;
  mapping.source_right = 1280;
  mapping.source_bottom = 720;
  mapping.valid = true;
  Sent sent;
  std::atomic<bool> stop{false};
  bool held = false;  // under sent.mu
  test::FakeClock clock;
  std::thread loop([&] {
    cursor_loop(
        **source, clock, stop, [&] { return mapping; },
        [&](std::span<const std::uint8_t> p) {
          std::lock_guard lock(sent.mu);
          sent.shapes.emplace_back(clock.now(), crypto::Bytes(p.begin(), p.end()));
          sent.cv.notify_all();
        },
        [&] {
          std::this_thread::sleep_for(1ms);
          std::lock_guard lock(sent.mu);
          if (!held) clock.advance(kLook);
        });
  });
  auto wait_for = [&](std::size_t count) {
    std::unique_lock lock(sent.mu);
    return sent.cv.wait_for(lock, 30s, [&] { return sent.shapes.size() >= count; });
  };

  ASSERT_TRUE(wait_for(1));
  {
    std::lock_guard lock(sent.mu);
    auto shape = proto::CursorShape::parse(sent.shapes[0].second);
    ASSERT_TRUE(shape.has_value());
    EXPECT_TRUE(shape->visible);
    EXPECT_EQ(shape->width, 24);
    EXPECT_EQ(shape->height, 16);
    EXPECT_EQ(shape->hot_x, 5);
    EXPECT_EQ(shape->hot_y, 3);
    EXPECT_EQ(shape->span, 1280);
    ASSERT_TRUE(shape->has_all_pixels());
    const auto* p = shape->pixels.data();
    EXPECT_EQ(std::vector<std::uint8_t>(p, p + 4), (std::vector<std::uint8_t>{255, 255, 255, 128}))
        << "half-transparent white, straight alpha";
    const auto* mid = p + 4 * (24 * 8 + 10);
    EXPECT_EQ(std::vector<std::uint8_t>(mid, mid + 4), (std::vector<std::uint8_t>{0, 0, 255, 255}));
    const auto* clear = p + 4 * (24 * 15);
    EXPECT_EQ(std::vector<std::uint8_t>(clear, clear + 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  }

  // Unchanged: the same shape again a second later on the loop's clock, not at every look.
  ASSERT_TRUE(wait_for(3));
  {
    std::lock_guard lock(sent.mu);
    for (std::size_t i = 1; i < 3; ++i) {
      const auto gap = sent.shapes[i].first - sent.shapes[i - 1].first;
      EXPECT_GE(gap, 1s);
      EXPECT_LT(gap, 1s + kLook);
      EXPECT_EQ(sent.shapes[i].second, sent.shapes[0].second);
    }
  }

  // A new cursor goes out at once: with the clock held still no second can pass after the last
  // send, so only the change can send it.
  Clock::time_point held_at;
  {
    std::lock_guard lock(sent.mu);
    held = true;
    held_at = clock.now();
  }
  client.set(8, 8, 0, 0, std::vector<std::uint32_t>(64, 0xFF00FF00));
  {
    std::unique_lock lock(sent.mu);
    std::optional<proto::CursorShape> shape;
    Clock::time_point at;
    ASSERT_TRUE(sent.cv.wait_for(lock, 30s, [&] {
      for (const auto& [when, bytes] : sent.shapes) {
        auto s = proto::CursorShape::parse(bytes);
        if (s && s->width == 8) {
          shape = s;
          at = when;
          return true;
        }
      }
      return false;
    }));
    EXPECT_EQ(shape->hot_x, 0);
    EXPECT_EQ(shape->hot_y, 0);
    EXPECT_EQ(at, held_at);
  }
  stop = true;
  loop.join();
}

}  // namespace
}  // namespace nyro::host::cursor
