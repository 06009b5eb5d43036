// Waiting in tests until a click sent to a window on an X display has reached it.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>

namespace nyro::test {

// Waits (up to `bound`) until no client holds the pointer of `display_name` (the DISPLAY
// variable's when empty); true once it is free. A click that xdotool sent has then reached
// `window`, ahead of any key sent after it. A window manager that raises and focuses a window on
// a click (openbox) holds each press on it in a grab of its own until it has done so, while keys
// go on: on a busy machine a key sent after a click can reach the window first.
// The probe grabs the pointer on `window` itself, which the click left the pointer over, so
// neither the probe's grab nor its end moves the pointer out of the window as the window sees it.
inline bool wait_pointer_free(const std::string& display_name, unsigned long window,
                              std::chrono::milliseconds bound = std::chrono::minutes(1)) {
  ::Display* d = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (d == nullptr) return false;
  const auto end = std::chrono::steady_clock::now() + bound;
  bool free = false;
  while (true) {
    const int status =
        XGrabPointer(d, window, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (status == GrabSuccess) {
      XUngrabPointer(d, CurrentTime);
      XSync(d, False);
      free = true;
      break;
    }
    // Another client's grab (AlreadyGrabbed, GrabFrozen) ends; a window gone does not come back.
    if (status == GrabNotViewable || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(d);
  return free;
}

}  // namespace nyro::test
