// A test X client that records the keyboard and mouse events it gets: one borderless window
// over the whole screen that holds the input focus, read by a thread of its own.
#pragma once

#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nyro::test {

struct XInputEvent {
  std::uint8_t type = 0;    // XCB_KEY_PRESS, XCB_KEY_RELEASE, XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE
  std::uint8_t detail = 0;  // key code or button number
  std::chrono::steady_clock::time_point seen;
};

class XInputRecorder {
 public:
  XInputRecorder() {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    root_ = screen->root;
    // The server's own key repeat would add events while a test holds a key down.
    const std::uint32_t repeat_off[] = {XCB_AUTO_REPEAT_MODE_OFF};
    xcb_change_keyboard_control(conn_, XCB_KB_AUTO_REPEAT_MODE, repeat_off);
    window_ = xcb_generate_id(conn_);
    const std::uint32_t values[] = {
        1,  // override redirect: no window manager needed
        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
            XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(conn_, window_);
    xcb_flush(conn_);
    // Mapped before it can take the focus.
    while (xcb_generic_event_t* e = xcb_wait_for_event(conn_)) {
      const bool mapped = (e->response_type & 0x7F) == XCB_MAP_NOTIFY;
      std::free(e);
      if (mapped) break;
    }
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    ready_ = true;
    thread_ = std::thread([this] { read(); });
  }
  XInputRecorder(const XInputRecorder&) = delete;
  XInputRecorder& operator=(const XInputRecorder&) = delete;
  ~XInputRecorder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    xcb_disconnect(conn_);
  }

  bool ready() const { return ready_; }

  // Waits until the events recorded so far satisfy `done`.
  bool wait(const std::function<bool(const std::vector<XInputEvent>&)>& done,
            std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return done(events_); });
  }
  // Waits until `count` events were recorded and hands them out, forgetting them.
  std::vector<XInputEvent> take(std::size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    std::vector<XInputEvent> out;
    out.swap(events_);
    return out;
  }

  // Where the pointer is, in root-window pixels; (-1, -1) when the server does not say.
  std::pair<int, int> pointer() {
    std::lock_guard lock(query_mu_);
    auto* r = xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr);
    if (r == nullptr) return {-1, -1};
    std::pair<int, int> at{r->root_x, r->root_y};
    std::free(r);
    return at;
  }

 private:
  void read() {
    const int fd = xcb_get_file_descriptor(conn_);
    while (!stop_) {
      xcb_generic_event_t* e = nullptr;
      {
        std::lock_guard lock(query_mu_);
        e = xcb_poll_for_event(conn_);
      }
      if (e == nullptr) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 20);
        continue;
      }
      const std::uint8_t type = e->response_type & 0x7F;
      if (type >= XCB_KEY_PRESS && type <= XCB_BUTTON_RELEASE) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mu_);
        events_.push_back({type, reinterpret_cast<xcb_key_press_event_t*>(e)->detail, now});
        cv_.notify_all();
      }
      std::free(e);
    }
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0, window_ = 0;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::mutex query_mu_;  // one thread at a time on the connection's event side
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<XInputEvent> events_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace nyro::test
