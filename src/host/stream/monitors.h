// The desktop's monitors: which one the capture takes, and which one a window is on.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/rect.h"

namespace nyro::host::stream {

struct Monitor {
  Rect rect;  // in desktop pixels
  bool primary = false;
};

// What to capture: a given monitor (by its rectangle), or the main one. Strict: that monitor or
// nothing; otherwise the main one stands in when it is gone.
struct CaptureWish {
  std::optional<Rect> monitor;
  bool strict = false;
};

// The index of the monitor to capture. Main monitor: the primary one, else the first at (0, 0),
// else the first. Nothing when the list is empty or a strict wish is not in it.
std::optional<std::size_t> choose_monitor(const std::vector<Monitor>& monitors,
                                          const CaptureWish& wish);

// The monitor a window is on: the one it overlaps most, else the nearest (by the gap between the
// rectangles, first in the list on ties). Nothing when the list is empty.
std::optional<std::size_t> monitor_of(const Rect& window, const std::vector<Monitor>& monitors);

}  // namespace nyro::host::stream
