// Taking the controller's state into the window, and posting to the controller's router.
#pragma once

#include <atomic>
#include <chrono>
#include <string_view>

#include "ui/native/app.h"
#include "ui/native/controller.h"

namespace nyro::ui::native {

// Raised by background work: a search for PCs ended; an account step finished and the window
// should leave the account view.
extern std::atomic<bool> SCAN_DONE;
extern std::atomic<bool> GO_MAIN;

// Takes a fresh state JSON. visible: the window is shown and not minimised (then the
// notifier's last-poll time is stamped). Returns true when the text changed (then it is
// parsed into app.last_json). Samples the frame-rate and bit-rate histories at most once a
// second from the previous state.
bool snapshot(App& app, Controller& controller, bool visible,
              std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// One in-process POST; the reply's body parsed as JSON (null when it is not JSON).
Json post(Controller& controller, std::string_view path, std::string_view body);

}  // namespace nyro::ui::native
