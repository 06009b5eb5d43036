// Which windows are worth offering, and which of a program's windows is the best one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/app_window.h"

namespace nyro::apps {

// What the window system tells about one top-level window.
struct WindowFacts {
  std::int64_t window_id = 0;
  bool visible = false;  // mapped, or minimised by the window manager
  bool owned = false;    // transient for another window
  bool tool = false;     // a panel, dock, menu, utility or skip-taskbar window
  bool desktop = false;  // the desktop itself or a dock, by its window type
  std::string title;
  std::int64_t pid = 0;  // 0 when unknown
  std::string exe;
  bool minimised = false;
  std::optional<Rect> client;  // nothing when there is no usable client area
};

// The listing rules: the window as listed, or nothing.
std::optional<AppWindow> accept(const WindowFacts& facts, std::int64_t own_pid);

// Equal ignoring the case of the ASCII letters only.
bool ascii_iequal(std::string_view a, std::string_view b);

// The window of `exe` to share: any shown window beats every minimised one, then the larger
// client area wins; among equals the later one in the list.
std::optional<AppWindow> best_match(const std::vector<AppWindow>& windows, const std::string& exe);

}  // namespace nyro::apps
