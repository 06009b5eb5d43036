/*
 * Keeps one Xlib display connection in a file-local pointer: xlib_open sets it, xlib_key sends on
 * it, and xlib_close closes and clears it.
 */
#include "xlib_peer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace bench {
namespace {
Display* dpy = nullptr;
}

bool xlib_open() {
  dpy = XOpenDisplay(nullptr);
  return dpy != nullptr;
}

void xlib_key(std::uint8_t keycode, bool down) {
  XTestFakeKeyEvent(dpy, keycode, down ? True : False, CurrentTime);
  XFlush(dpy);
}

void xlib_close() {
  if (dpy != nullptr) XCloseDisplay(dpy);
  dpy = nullptr;
}

}  // namespace bench
