/*
 * Splits the default display's root window into two RandR monitors of 640 x 720 side by side, the
 * left at x 0 primary, and deletes them again on destruction. The constructor first needs RandR
 * 1.5 or later, and ok() is true only when both were added.
 */
#include "two_monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <vector>

namespace nyro::test {

struct TwoMonitors::State {
  Display* display = nullptr;
  Window root = 0;
  std::vector<Atom> names;
  bool ok = false;

  bool add(const char* name, int x, bool primary) {
    XRRMonitorInfo* info = XRRAllocateMonitor(display, 0);
    if (info == nullptr) return false;
    info->name = XInternAtom(display, name, False);
    info->primary = primary;
    info->automatic = False;
    info->x = x;
    info->y = 0;
    info->width = 640;
    info->height = 720;
    info->mwidth = 160;
    info->mheight = 180;
    // Recorded so the destructor deletes just the monitors added; after an early return the list
    // stays empty.
    names.push_back(info->name);
    XRRSetMonitor(display, root, info);
    XRRFreeMonitors(info);
    return true;
  }
};

TwoMonitors::TwoMonitors() : state_(std::make_unique<State>()) {
  state_->display = XOpenDisplay(nullptr);
  if (state_->display == nullptr) return;
  state_->root = DefaultRootWindow(state_->display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(state_->display, &event_base, &error_base) ||
      !XRRQueryVersion(state_->display, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
    return;
  }
  // The right monitor is added only if the left one was.
  state_->ok = state_->add("NYRO_LEFT", 0, true) && state_->add("NYRO_RIGHT", 640, false);
  // Waits until the server has handled the requests, so the monitors exist once the constructor
  // returns.
  XSync(state_->display, False);
}

TwoMonitors::~TwoMonitors() {
  if (state_->display == nullptr) return;
  for (Atom name : state_->names) XRRDeleteMonitor(state_->display, state_->root, name);
  XCloseDisplay(state_->display);
}

bool TwoMonitors::ok() const { return state_->ok; }

}  // namespace nyro::test
