#include "host/stream/target_check.h"

#include <algorithm>

#include "apps/window_filter.h"
#include "host/stream/pacing.h"

namespace nyro::host::stream {

const char* state_word(TargetState state) {
  switch (state) {
    case TargetState::Screen:
      return "screen";
    case TargetState::Window:
      return "window";
    case TargetState::Missing:
      break;
  }
  // Reached for Missing and for any value outside the enum.
  return "missing";
}

// Decides what the stream shows: the whole output for a screen share, otherwise the shared window,
// kept by handle or found again by exe. A window on another monitor gives move_to instead of a
// view, and a clipped client area under kMinWindowSide on either side counts as missing.
TargetView TargetCheck::run(Shared& shared, const Rect& output,
                            const std::vector<Monitor>& monitors) {
  const Target target = shared.get_target();
  if (target.whole_screen()) return {TargetState::Screen, output, std::nullopt};

  std::int64_t window = 0;
  // A handle is kept only while the window exists and, when an exe is named, belongs to it
  // (case-insensitive ASCII).
  if (target.window != 0 && windows_.is_window(target.window) &&
      (target.exe.empty() || apps::ascii_iequal(windows_.exe_of(target.window), target.exe))) {
    window = target.window;
  } else if (!target.exe.empty()) {
    if (auto found = windows_.find_by_exe(target.exe)) {
      window = found->window_id;
      std::lock_guard lock(shared.target_mu);
      // Only when the target is still the one looked up; a new share wins.
      if (shared.target.exe == target.exe && shared.target.window == target.window) {
        shared.target.window = window;
      }
    }
  }
  if (window == 0) return {TargetState::Missing, {}, std::nullopt};

  // last_front_ limits raising to once per newly found window, so repeated checks do not keep
  // pulling it forward.
  auto bring_forward = [&] {
    if (window != last_front_) {
      windows_.bring_to_front(window);
      last_front_ = window;
    }
  };
  const auto client = windows_.client_rect(window);
  if (!client) {
    bring_forward();
    return {TargetState::Missing, {}, std::nullopt};
  }
  // Not raised here: the caller captures that monitor and checks again.
  if (auto m = monitor_of(*client, monitors); m && monitors[*m].rect != output) {
    return {TargetState::Missing, {}, monitors[*m].rect};
  }
  bring_forward();

  // The client rect is clipped to the output: a client spanning 100..2100 on an output spanning
  // 0..1920 shows 100..1920.
  const Rect clipped{std::max(client->left, output.left), std::max(client->top, output.top),
                     std::min(client->right, output.right),
                     std::min(client->bottom, output.bottom)};
  if (clipped.width() < kMinWindowSide || clipped.height() < kMinWindowSide) {
    return {TargetState::Missing, {}, std::nullopt};
  }
  return {TargetState::Window, clipped, std::nullopt};
}

}  // namespace nyro::host::stream
