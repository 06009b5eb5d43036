// The control centre's entry points.
#pragma once

#include <functional>
#include <string>

#include "core/result.h"
#include "ui/state.h"

namespace nyro::ui {

// The native window, which lives above this library; an empty member means there is none.
struct Window {
  // Brings the window to the front; any thread.
  std::function<void()> show;
  // Runs the window on the calling thread until the user closes it for good; an error text at
  // once when no window can be made.
  std::function<Status(const StateRef&)> run;
};

// The control centre: the local interface and the children, with the window (or, without one,
// a browser showing the interface) unless `serve`, which only serves until the process is
// killed. When another control centre already runs, it is asked to show itself and this one
// ends at once, with "NYRO is already running: {address}" on standard error. Fails when the
// port belongs to a program that is not a control centre, and, after stopping what it started,
// when there is no display at all or neither a window nor a browser could show the interface.
Status run(bool serve, const Window& window = {});

// The word `open`: hands the invite code in `text` to the running control centre, or starts
// one that offers it. Fails with "that is not an NYRO invite".
Status open_invite(const std::string& text, const Window& window = {});

}  // namespace nyro::ui
