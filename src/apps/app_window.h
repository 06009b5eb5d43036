// Application windows that the host can share instead of the whole desktop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/rect.h"

namespace nyro::apps {

// One listed top-level window.
struct AppWindow {
  std::int64_t window_id = 0;  // the X11 window id of the client window
  std::string title;
  std::string exe;            // file name of the owning process's program; empty when unreadable
  std::int32_t w = 0, h = 0;  // client size; 0 x 0 when minimised
  bool minimised = false;

  bool operator==(const AppWindow&) const = default;
};

// Every top-level window worth offering, front to back.
std::vector<AppWindow> list();
// The window as listed, or nothing when the filter rejects it.
std::optional<AppWindow> describe_window(std::int64_t window_id);
// As describe_window; nothing for a null handle.
std::optional<AppWindow> describe(std::int64_t window_id);
// File name of the program that owns the window; empty when it cannot be read.
std::string exe_of(std::int64_t window_id);
// The client area in desktop coordinates; nothing for a missing, minimised or hidden window.
std::optional<Rect> client_rect(std::int64_t window_id);
// The best listed window of a program, by file name ignoring ASCII case.
std::optional<AppWindow> find_by_exe(const std::string& name);

// Whether the handle still names a window.
bool is_window(std::int64_t window_id);
// Whether the window is minimised (iconic or hidden by the window manager).
bool is_minimised(std::int64_t window_id);
// Asks the window manager to restore the window if needed and give it the focus.
void bring_to_front(std::int64_t window_id);

}  // namespace nyro::apps
