// A tray backend for tests: records what the tray asks of the desktop and lets the test act as
// the tray thread (deliver posted notifications, click menu items).
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "tray/backend.h"

namespace nyro::tray {

class RecordingBackend final : public Backend {
 public:
  void run(Events& events) override;
  void post_notification() override;
  void remove_icon() override;

  // Waits until the tray thread has put up the icon.
  void wait_running();
  // Handles every notification posted so far, as the tray thread would.
  void deliver_posts();
  void click_open();
  void click_quit();

  int runs() const;
  int posts() const;
  int removals() const;
  std::vector<Notification> shown() const;
  Texts texts_at_start() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Events* events_ = nullptr;
  int runs_ = 0;
  int posts_ = 0;
  int delivered_ = 0;
  int removals_ = 0;
  std::vector<Notification> shown_;
  Texts texts_;
};

}  // namespace nyro::tray
