/*
 * An in-memory Backend for tests, with one mutex guarding the text, the callback and the counters.
 * Writes hold back their change notices until deliver_write_notices, while copy notifies at once.
 * Both call the callback outside the lock, so it may read from or write to the backend.
 */
#include "clip/fake_backend.h"

#include <utility>

namespace nyro::clip {

void FakeBackend::watch(std::function<void()> on_change) {
  std::lock_guard lock(mu_);
  on_change_ = std::move(on_change);
  ++watch_calls_;
}

std::optional<std::string> FakeBackend::read() {
  std::lock_guard lock(mu_);
  return text_;
}

bool FakeBackend::write(const std::string& text) {
  std::lock_guard lock(mu_);
  ++writes_;
  // A failed write still counts in writes_, but changes nothing and holds back no notice.
  if (fail_writes_) return false;
  text_ = text;
  ++held_notices_;
  return true;
}

void FakeBackend::deliver_write_notices() {
  int count;
  {
    std::lock_guard lock(mu_);
    // Taken and zeroed together, so each held notice is delivered once.
    count = std::exchange(held_notices_, 0);
  }
  for (int i = 0; i < count; ++i) changed();
}

void FakeBackend::copy(std::optional<std::string> text) {
  {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
  }
  changed();
}

void FakeBackend::changed() {
  std::function<void()> notice;
  {
    std::lock_guard lock(mu_);
    notice = on_change_;
  }
  if (notice) notice();
}

void FakeBackend::fail_writes(bool fail) {
  std::lock_guard lock(mu_);
  fail_writes_ = fail;
}

std::optional<std::string> FakeBackend::content() const {
  std::lock_guard lock(mu_);
  return text_;
}

int FakeBackend::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

int FakeBackend::watch_calls() const {
  std::lock_guard lock(mu_);
  return watch_calls_;
}

}  // namespace nyro::clip
