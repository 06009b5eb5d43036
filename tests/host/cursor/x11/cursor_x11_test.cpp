// The pointer's look read from a virtual display: a test client sets a cursor of its own on a
// window under the pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "host/cursor/capture.h"
#include "host/cursor/xfixes_source.h"
#include "proto/messages.h"
#include "support/x_cursor_client.h"

namespace nyro::host::cursor {
namespace {

using test::CursorClient;
using test::test_pixels;

using namespace std::chrono_literals;

struct Sent {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::chrono::steady_clock::time_point, crypto::Bytes>> shapes;
};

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
  std::thread loop([&] {
    cursor_loop(
        **source, system_clock(), stop, [&] { return mapping; },
        [&](std::span<const std::uint8_t> p) {
          std::lock_guard lock(sent.mu);
          sent.shapes.emplace_back(std::chrono::steady_clock::now(),
                                   crypto::Bytes(p.begin(), p.end()));
          sent.cv.notify_all();
        },
        [] { std::this_thread::sleep_for(15ms); });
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

  // Unchanged: the same shape again about a second later, not at every 15 ms look. The gaps are
  // taken where the shapes arrive, so they carry the scheduling of a busy machine: the bounds only
  // tell "once a second" from "every look" and from "never".
  ASSERT_TRUE(wait_for(3));
  {
    std::lock_guard lock(sent.mu);
    for (std::size_t i = 1; i < 3; ++i) {
      const auto gap = sent.shapes[i].first - sent.shapes[i - 1].first;
      EXPECT_GE(gap, 800ms);
      EXPECT_LT(gap, 3000ms);
      EXPECT_EQ(sent.shapes[i].second, sent.shapes[0].second);
    }
  }

  // A new cursor goes out at once, long before the next second.
  std::size_t before;
  {
    std::lock_guard lock(sent.mu);
    before = sent.shapes.size();
  }
  const auto changed_at = std::chrono::steady_clock::now();
  client.set(8, 8, 0, 0, std::vector<std::uint32_t>(64, 0xFF00FF00));
  ASSERT_TRUE(wait_for(before + 1));
  {
    std::lock_guard lock(sent.mu);
    auto shape = proto::CursorShape::parse(sent.shapes[before].second);
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->width, 8);
    EXPECT_EQ(shape->hot_x, 0);
    EXPECT_LT(sent.shapes[before].first - changed_at, 900ms);
  }
  stop = true;
  loop.join();
}

}  // namespace
}  // namespace nyro::host::cursor
