// The desktop side of the tray: the icon with its menu, and notifications. The real backend
// uses a StatusNotifierItem and desktop notifications; tests use the recording fake.
#pragma once

#include <optional>
#include <string>

#include "tray/texts.h"

namespace nyro::tray {

struct Notification {
  std::string title;
  std::string text;

  bool operator==(const Notification&) const = default;
};

// What a backend calls back, always on the one thread that runs its loop.
class Events {
 public:
  virtual ~Events() = default;
  // The texts in the language saved now, the tip already cut to its limit.
  virtual Texts texts() = 0;
  // The icon is up; from now on `remove` has an icon to delete.
  virtual void icon_added() = 0;
  // The user asked for the main window, or to quit.
  virtual void show() = 0;
  virtual void quit() = 0;
  // The pending notification, cut to its limits, leaving the slot empty; none when it is empty.
  virtual std::optional<Notification> take_notification() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The tray thread's body: puts up the icon and delivers events (itself, or through the loop
  // another thread runs) until the process ends.
  // Returns at once when the desktop offers no tray (no display or no session bus).
  virtual void run(Events& events) = 0;
  // From any thread: asks the tray thread to show the pending notification.
  virtual void post_notification() = 0;
  // From any thread: takes the icon away. Called at most once.
  virtual void remove_icon() = 0;
};

}  // namespace nyro::tray
