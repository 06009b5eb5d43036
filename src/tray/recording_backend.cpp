/*
 * Stands in for the desktop tray in tests. Each backend call is counted under one mutex. `run`
 * publishes the Events pointer that `wait_running` waits for, so the test thread can then deliver
 * posts and click items as the tray thread would.
 */
#include "tray/recording_backend.h"

namespace nyro::tray {

void RecordingBackend::run(Events& events) {
  Texts texts = events.texts();
  events.icon_added();
  std::lock_guard lock(mu_);
  events_ = &events;
  texts_ = texts;
  ++runs_;
  cv_.notify_all();
}

void RecordingBackend::post_notification() {
  std::lock_guard lock(mu_);
  ++posts_;
}

void RecordingBackend::remove_icon() {
  std::lock_guard lock(mu_);
  ++removals_;
}

void RecordingBackend::wait_running() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return events_ != nullptr; });
}

void RecordingBackend::deliver_posts() {
  Events* events;
  int waiting;
  {
    std::lock_guard lock(mu_);
    events = events_;
    waiting = posts_ - delivered_;
    delivered_ = posts_;
  }
  for (int i = 0; i < waiting; ++i) {
    // Tray keeps only the newest pending notification. Three posts made before one delivery
    // therefore show one notice, and the other two takes find nothing.
    if (auto notice = events->take_notification()) {
      std::lock_guard lock(mu_);
      shown_.push_back(*notice);
    }
  }
}

void RecordingBackend::click_open() {
  wait_running();
  events_->show();
}

void RecordingBackend::click_quit() {
  wait_running();
  events_->quit();
}

int RecordingBackend::runs() const {
  std::lock_guard lock(mu_);
  return runs_;
}

int RecordingBackend::posts() const {
  std::lock_guard lock(mu_);
  return posts_;
}

int RecordingBackend::removals() const {
  std::lock_guard lock(mu_);
  return removals_;
}

std::vector<Notification> RecordingBackend::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

Texts RecordingBackend::texts_at_start() const {
  std::lock_guard lock(mu_);
  return texts_;
}

}  // namespace nyro::tray
