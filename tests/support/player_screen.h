// The player's own virtual display in whole-session tests, and what can be read off the player's
// window there: the window itself, its title (the statistics text) and its pixels.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/process.h"

// Last: Xlib defines macros (None, Bool) that clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace nyro::test {

struct Rgb {
  int r, g, b;
};

// Whether a 24-bit pixel is near a colour (video coding moves colours a little).
inline bool near_colour(std::uint32_t pixel, Rgb want) {
  const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  return std::abs(r - want.r) < 48 && std::abs(g - want.g) < 48 && std::abs(b - want.b) < 48;
}

class PlayerScreen {
 public:
  // Starts a 1280x720 Xvfb on a free display number, key auto-repeat off; display() is empty
  // when that failed.
  PlayerScreen() {
    int out[2];
    if (pipe2(out, O_CLOEXEC)) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten",
            "tcp", "-noreset", "-r", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // Xvfb writes its display number once it accepts clients; a loaded machine may take minutes.
    std::string number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd fd{out[0], POLLIN, 0};
      if (poll(&fd, 1, 1000) <= 0) continue;
      char buf[64];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (const auto nl = number.find('\n'); nl != std::string::npos && nl > 0)
      display_ = ":" + number.substr(0, nl);
  }
  PlayerScreen(const PlayerScreen&) = delete;
  PlayerScreen& operator=(const PlayerScreen&) = delete;
  ~PlayerScreen() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& display() const { return display_; }

  // The player's window (its title starts with "NYRO"); 0 until it shows. Only a window on
  // screen counts: the player makes its window hidden, and the renderer it then sets up may
  // replace that first window with another, so a hidden one can be gone a moment later.
  std::uint64_t player_window() const {
    auto found =
        on_display({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^NYRO"});
    if (found.exit_code != 0) return 0;
    return std::strtoull(found.out.c_str(), nullptr, 10);
  }

  std::string title(std::uint64_t window) const {
    return on_display({"/usr/bin/xdotool", "getwindowname", std::to_string(window)}).out;
  }

  // The number after "repaired " in the window's statistics text; 0 when there is none.
  int repaired(std::uint64_t window) const {
    const std::string text = title(window);
    const auto at = text.find("repaired ");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 9);
  }

  // Whether the window shows the painter's start picture: red, green, blue and white quarters.
  // A window that is not (or no longer) shown whole reads as false, not as a fatal X error.
  bool shows_quads(std::uint64_t window) const {
    ::Display* d = XOpenDisplay(display_.c_str());
    if (d == nullptr) return false;
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    XWindowAttributes a{};
    bool ok = false;
    if (XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable && a.width > 64 &&
        a.height > 64) {
      XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(a.width),
                                static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
      if (image != nullptr) {
        auto at = [&](double fx, double fy) {
          return static_cast<std::uint32_t>(
              XGetPixel(image, static_cast<int>(a.width * fx), static_cast<int>(a.height * fy)));
        };
        ok = near_colour(at(0.25, 0.3), {255, 0, 0}) && near_colour(at(0.75, 0.3), {0, 255, 0}) &&
             near_colour(at(0.25, 0.75), {0, 0, 255}) &&
             near_colour(at(0.75, 0.75), {255, 255, 255});
        XDestroyImage(image);
      }
    }
    XCloseDisplay(d);
    return ok;
  }

  ProcessResult on_display(const std::vector<std::string>& argv) const {
    return run_process(argv, {"DISPLAY=" + display_});
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace nyro::test
