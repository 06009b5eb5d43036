// The tray on a Linux desktop: a StatusNotifierItem through libayatana-appindicator (which
// falls back to an XEmbed icon where no item host runs) and notifications through libnotify.
// Without a session bus or a display it stays headless and every call quietly does nothing.
//
// The tray thread initialises GTK and runs GLib's default main loop for the process; other GTK
// work in the process must be handed to that loop rather than run a loop of its own.
#pragma once

#include <atomic>

#include "tray/backend.h"

namespace nyro::tray {

class IndicatorBackend final : public Backend {
 public:
  IndicatorBackend() = default;
  IndicatorBackend(const IndicatorBackend&) = delete;
  IndicatorBackend& operator=(const IndicatorBackend&) = delete;

  void run(Events& events) override;
  void post_notification() override;
  void remove_icon() override;

  struct Ui;  // GTK objects, touched on the tray thread only

 private:
  std::atomic<bool> looping_{false};
  Ui* ui_ = nullptr;
};

// Whether a session bus can be reached without starting one: an address in the environment or
// the user's bus socket in the runtime folder.
bool session_bus_present();

}  // namespace nyro::tray
