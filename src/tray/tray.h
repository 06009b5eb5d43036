// The control centre's tray icon: a tooltip, a menu with "open" and "quit", and notifications
// that any thread can raise. Texts are Arabic unless the `lang` setting is "en".
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "proto/status.h"
#include "tray/backend.h"

namespace nyro::tray {

class Tray final : private Events {
 public:
  Tray(Backend& backend, proto::StatusWriter& out, std::function<bool()> arabic);
  ~Tray() override;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Stores the callbacks and starts the tray thread. A tray starts once: a later call changes
  // nothing. Both callbacks run on the thread the backend delivers events on.
  void start(std::function<void()> show, std::function<void()> quit);
  // Prints "[tray] notification: {title}: {text}" and, while the icon is up, shows the
  // notification; a newer one replaces one not yet shown. Does nothing at all before `start`.
  // Any thread.
  void notify(const std::string& title, const std::string& text);
  // Takes the icon away; only the first call after the icon came up does anything. Any thread.
  void remove();
  // Waits for the tray thread to end; for a thread that ends by itself (one that served a shared
  // loop). Not on the tray thread.
  void join();

 private:
  Texts texts() override;
  void icon_added() override;
  void show() override;
  void quit() override;
  std::optional<Notification> take_notification() override;

  Backend& backend_;
  proto::StatusWriter& out_;
  std::function<bool()> arabic_;
  std::atomic<bool> started_{false};
  std::function<void()> show_;
  std::function<void()> quit_;
  std::thread thread_;
  std::mutex pending_mu_;
  std::optional<Notification> pending_;
  std::atomic<bool> icon_{false};
};

// The process's tray on the desktop. With `shared_loop` the calling thread goes on to run GLib's
// default main loop itself (the native window): the icon is made and its callbacks run on that
// thread, not on the tray thread. `arabic` tells the language each time texts are made.
void start(std::function<void()> show, std::function<void()> quit, std::function<bool()> arabic,
           bool shared_loop = false);
void notify(const std::string& title, const std::string& text);
void remove();
// After `remove`, once the shared loop has stopped turning: lets a tray thread that served the
// window's loop end and joins it. A tray with a loop of its own keeps its thread for the process.
void finish();

}  // namespace nyro::tray
