// Drives the paint_window test client: a separate process that shows one X11 window.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "apps/app_window.h"
#include "support/eventually.h"

namespace nyro::test {

class PaintWindow {
 public:
  // Starts the client and waits until its window is shown; window() is 0 when that failed.
  // mode: nothing, "--animate", "--stripes" or "--blink" (see paint_window.cpp).
  PaintWindow(const std::string& program, const std::string& title, int width, int height,
              const char* mode = nullptr) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const std::string w = std::to_string(width), h = std::to_string(height);
      execl(program.c_str(), program.c_str(), title.c_str(), w.c_str(), h.c_str(), mode, nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    // A busy machine may take minutes to start a program and show its first window.
    const std::string ready = read_line(std::chrono::seconds(180));
    if (ready.rfind("ready ", 0) == 0) {
      window_ = std::strtoll(ready.c_str() + 6, nullptr, 10);
    } else {
      int status = 0;
      const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
      std::fprintf(stderr, "test window \"%s\" did not show (%s)\n", title.c_str(),
                   ended ? "it ended" : "still running");
      if (ended) pid_ = -1;
    }
  }
  PaintWindow(const PaintWindow&) = delete;
  PaintWindow& operator=(const PaintWindow&) = delete;
  ~PaintWindow() { quit(); }

  std::int64_t window() const { return window_; }
  pid_t pid() const { return pid_; }

  // Sends one command ("quads", "fill RRGGBB") and waits until it is painted.
  bool command(const std::string& cmd) {
    const std::string line = cmd + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    return read_line(std::chrono::seconds(30)) == "ok";
  }

  // Ends the client and waits until its window, with the frame the window manager put around
  // it, is off the screen: the screen under it is drawn again then, which a later test would
  // otherwise see as a change of its own.
  void quit() {
    if (pid_ <= 0) return;
    const xcb_window_t frame = window_ != 0 ? top_level(static_cast<xcb_window_t>(window_)) : 0;
    (void)!write(to_, "quit\n", 5);
    close(to_);
    close(from_);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (frame != 0) (void)wait_until_unmapped(frame);
  }

 private:
  std::string read_line(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd fd{from_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return {};
      char buf[256];
      const ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0) return {};
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // The child of the root that holds a window (its frame, or itself); 0 when unknown.
  static xcb_window_t top_level(xcb_window_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t found = 0;
    for (int depth = 0; depth < 16 && !xcb_connection_has_error(c); ++depth) {
      auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
      if (tree == nullptr) break;
      const xcb_window_t parent = tree->parent, root = tree->root;
      std::free(tree);
      if (parent == root) {
        found = window;
        break;
      }
      window = parent;
    }
    xcb_disconnect(c);
    return found;
  }

  static bool wait_until_unmapped(xcb_window_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool gone = eventually([&] {
      if (xcb_connection_has_error(c)) return true;  // nothing to ask any more
      auto* attributes =
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
      const bool unmapped =
          attributes == nullptr || attributes->map_state != XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      return unmapped;
    });
    xcb_disconnect(c);
    return gone;
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::int64_t window_ = 0;
  std::string buffer_;
};

// Asks the window manager to minimise a window, as a taskbar would.
inline void minimise_window(std::int64_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const char name[] = "WM_CHANGE_STATE";
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window);
  event.type = reply->atom;
  event.data.data32[0] = 3;  // iconic
  std::free(reply);
  xcb_send_event(c, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(c);
  xcb_disconnect(c);
}

// Asks for a window to be moved (the window manager decides).
inline void move_window(std::int64_t window, std::uint32_t x, std::uint32_t y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const std::uint32_t where[] = {x, y};
  xcb_configure_window(c, static_cast<xcb_window_t>(window),
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, where);
  xcb_flush(c);
  xcb_disconnect(c);
}

// Minimises a window and waits until the window manager did it. The request is repeated: a
// window manager still busy placing a new window may drop it.
inline bool minimise(std::int64_t window) {
  int sent = 0;
  return eventually([&] {
    if (sent++ % 10 == 0) minimise_window(window);
    return nyro::apps::is_minimised(window);
  });
}

}  // namespace nyro::test
