// A test X client that shows a cursor of its own: one window over the whole screen with the
// pointer on it; set() gives the window a cursor made from premultiplied ARGB pixels.
#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace nyro::test {

// Tests check ready() before calling set(), which sends requests on the connection and uses the
// picture format found here; ready() stays false when the connection failed or the server has no
// matching ARGB format.
class CursorClient {
 public:
  CursorClient() {
    c_ = xcb_connect(nullptr, nullptr);
    // Returning here leaves format_ at 0, so ready() reports the failure.
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen->root;
    window_ = xcb_generate_id(c_);
    // Override redirect, so no window manager moves or reparents the window.
    const std::uint32_t values[] = {1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, window_);
    // Puts the pointer at (200, 200) on the root, inside the window, so the window's cursor is the
    // one shown.
    xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, 200, 200);
    format_ = argb_format();
    // Waits until the server has mapped the window and moved the pointer before a test goes on.
    sync();
  }
  ~CursorClient() { xcb_disconnect(c_); }
  bool ready() const { return format_ != 0; }

  void set(std::uint16_t w, std::uint16_t h, std::uint16_t hot_x, std::uint16_t hot_y,
           const std::vector<std::uint32_t>& argb) {
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    // Depth 32, to match the ARGB picture format.
    xcb_create_pixmap(c_, 32, pixmap, root_, w, h);
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    xcb_create_gc(c_, gc, pixmap, 0, nullptr);
    // The byte count is argb.size() * 4, so argb must hold w * h pixels, row after row.
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, w, h, 0, 0, 0, 32,
                  static_cast<std::uint32_t>(argb.size() * 4),
                  reinterpret_cast<const std::uint8_t*>(argb.data()));
    const xcb_render_picture_t picture = xcb_generate_id(c_);
    xcb_render_create_picture(c_, picture, pixmap, format_, 0, nullptr);
    const xcb_cursor_t cursor = xcb_generate_id(c_);
    xcb_render_create_cursor(c_, cursor, picture, hot_x, hot_y);
    // The server keeps the cursor while the window uses it, so freeing the ids below leaves it
    // shown.
    xcb_change_window_attributes(c_, window_, XCB_CW_CURSOR, &cursor);
    xcb_free_cursor(c_, cursor);
    xcb_render_free_picture(c_, picture);
    xcb_free_gc(c_, gc);
    xcb_free_pixmap(c_, pixmap);
    sync();
  }

 private:
  // GetInputFocus round trip: once it is answered, every earlier request has been handled.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_render_pictformat_t argb_format() {
    auto* r = xcb_render_query_pict_formats_reply(c_, xcb_render_query_pict_formats(c_), nullptr);
    if (r == nullptr) return 0;
    xcb_render_pictformat_t found = 0;
    for (auto it = xcb_render_query_pict_formats_formats_iterator(r); it.rem;
         xcb_render_pictforminfo_next(&it)) {
      const auto& f = *it.data;
      // Selects the format whose 32-bit pixels read as 0xAARRGGBB.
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
inline std::vector<std::uint32_t> test_pixels(std::uint16_t w, std::uint16_t h) {
  // Premultiplied: 0x80808080 is white at alpha 0x80, each colour already scaled to 0x80; when h
  // is 1, the clear row overwrites it.
  std::vector<std::uint32_t> px(std::size_t{w} * h, 0xFFFF0000);
  for (std::uint16_t x = 0; x < w; ++x) {
    px[x] = 0x80808080;
    px[(std::size_t{h} - 1) * w + x] = 0;
  }
  return px;
}

}  // namespace nyro::test
