// The target check: what the stream shows now (the screen, the shared window, or nothing).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/rect.h"
#include "host/stream/monitors.h"
#include "host/stream/shared.h"
#include "host/stream/window_system.h"

namespace nyro::host::stream {

enum class TargetState { Screen, Window, Missing };

// "screen", "window" or "missing", as the status line says it.
const char* state_word(TargetState state);

struct TargetView {
  TargetState state = TargetState::Missing;
  Rect source;  // the desktop area shown (Screen and Window)
  // The window is on another monitor: capture that one (by its rectangle) and look again.
  std::optional<Rect> move_to;
};

class TargetCheck {
 public:
  explicit TargetCheck(WindowSystem& windows) : windows_(windows) {}

  // Looks the target up; a window found again by its program is stored back into the shared
  // target. The window is brought to the front once each time it becomes the one shared.
  // `output` is the captured monitor, one of `monitors`.
  TargetView run(Shared& shared, const Rect& output, const std::vector<Monitor>& monitors);
  // After a new target: the next window found is brought to the front again.
  void forget_front() { last_front_ = 0; }

 private:
  WindowSystem& windows_;
  std::int64_t last_front_ = 0;
};

}  // namespace nyro::host::stream
