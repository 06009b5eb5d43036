// The tray on a Linux desktop: a StatusNotifierItem through libayatana-appindicator (which
// falls back to an XEmbed icon where no item host runs) and notifications through libnotify.
// Without a session bus or a display it stays headless and every call quietly does nothing.
//
// By itself the tray thread initialises GTK and runs GLib's default main loop for the process.
// When another thread runs that loop (the native window), the icon is made and served on that
// thread instead and the tray thread only waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "tray/backend.h"

namespace nyro::tray {

class IndicatorBackend final : public Backend {
 public:
  IndicatorBackend() = default;
  IndicatorBackend(const IndicatorBackend&) = delete;
  IndicatorBackend& operator=(const IndicatorBackend&) = delete;

  // Before `run`: the calling thread is about to run GLib's default main loop (after
  // initialising GTK), so `run` hands the icon to that loop rather than running one itself.
  void use_shared_loop() { shared_ = true; }
  bool shares_loop() const { return shared_; }

  void run(Events& events) override;
  void post_notification() override;
  void remove_icon() override;

  // On the loop's thread: the icon has been taken away; a waiting tray thread ends.
  void ended();

  struct Ui;  // GTK objects, touched only on the thread that runs the loop

 private:
  // Makes the icon and its menu on the loop's thread; false when GTK cannot be used.
  bool set_up(Events& events);
  static int set_up_on_loop(void* self);

  std::atomic<bool> shared_{false};
  Events* events_ = nullptr;
  std::atomic<bool> looping_{false};
  Ui* ui_ = nullptr;
  // With a shared loop: the tray thread waits here until the icon has gone (or never came).
  std::mutex ended_mu_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
};

// Whether a session bus can be reached without starting one: an address in the environment or
// the user's bus socket in the runtime folder.
bool session_bus_present();

}  // namespace nyro::tray
