// The pointer's look read from a virtual display: a test client sets a cursor of its own on a
// window under the pointer.
#include <gtest/gtest.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "host/cursor/capture.h"
#include "host/cursor/xfixes_source.h"
#include "proto/messages.h"

namespace nyro::host::cursor {
namespace {

using namespace std::chrono_literals;

// A client with one window over the whole screen and the pointer on it; set() gives the window
// a cursor made from premultiplied ARGB pixels.
class CursorClient {
 public:
  CursorClient() {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen->root;
    window_ = xcb_generate_id(c_);
    const std::uint32_t values[] = {1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, window_);
    xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, 200, 200);
    format_ = argb_format();
    sync();
  }
  ~CursorClient() { xcb_disconnect(c_); }
  bool ready() const { return format_ != 0; }

  void set(std::uint16_t w, std::uint16_t h, std::uint16_t hot_x, std::uint16_t hot_y,
           const std::vector<std::uint32_t>& argb) {
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    xcb_create_pixmap(c_, 32, pixmap, root_, w, h);
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, pixmap, 0, nullptr);
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, w, h, 0, 0, 0, 32,
                  static_cast<std::uint32_t>(argb.size() * 4),
                  reinterpret_cast<const std::uint8_t*>(argb.data()));
    const xcb_render_picture_t picture = xcb_generate_id(c_);
    xcb_render_create_picture(c_, picture, pixmap, format_, 0, nullptr);
    const xcb_cursor_t cursor = xcb_generate_id(c_);
    xcb_render_create_cursor(c_, cursor, picture, hot_x, hot_y);
    xcb_change_window_attributes(c_, window_, XCB_CW_CURSOR, &cursor);
    xcb_free_cursor(c_, cursor);
    xcb_render_free_picture(c_, picture);
    xcb_free_gc(c_, gc);
    xcb_free_pixmap(c_, pixmap);
    sync();
  }

 private:
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_render_pictformat_t argb_format() {
    auto* r = xcb_render_query_pict_formats_reply(c_, xcb_render_query_pict_formats(c_), nullptr);
    if (r == nullptr) return 0;
    xcb_render_pictformat_t found = 0;
    for (auto it = xcb_render_query_pict_formats_formats_iterator(r); it.rem;
         xcb_render_pictforminfo_next(&it)) {
      const auto& f = *it.data;
      if (f.depth == 32 && f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.direct.alpha_mask == 0xFF &&
          f.direct.alpha_shift == 24 && f.direct.red_shift == 16 && f.direct.blue_shift == 0) {
        found = f.id;
        break;
      }
    }
    std::free(r);
    return found;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0, window_ = 0;
  xcb_render_pictformat_t format_ = 0;
};

// A 24 x 16 cursor: opaque red, with a half-transparent white first row and a clear last row.
std::vector<std::uint32_t> test_pixels(std::uint16_t w, std::uint16_t h) {
  std::vector<std::uint32_t> px(std::size_t{w} * h, 0xFFFF0000);
  for (std::uint16_t x = 0; x < w; ++x) {
    px[x] = 0x80808080;
    px[(std::size_t{h} - 1) * w + x] = 0;
  }
  return px;
}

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

  // Unchanged: the same shape again about a second later.
  ASSERT_TRUE(wait_for(3));
  {
    std::lock_guard lock(sent.mu);
    for (std::size_t i = 1; i < 3; ++i) {
      const auto gap = sent.shapes[i].first - sent.shapes[i - 1].first;
      EXPECT_GE(gap, 990ms);
      EXPECT_LT(gap, 1500ms);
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
