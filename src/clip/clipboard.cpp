#include "clip/clipboard.h"

#include <thread>
#include <utility>

namespace nyro::clip {

Clipboard::Clipboard(Backend& backend, std::chrono::milliseconds delay)
    : backend_(backend), delay_(delay) {}

void Clipboard::watch(std::function<void()> callback) {
  {
    std::lock_guard lock(notify_mu_);
    notify_ = std::move(callback);
  }
  if (auto text = backend_.read()) {
    std::lock_guard lock(last_mu_);
    last_ = std::move(*text);
  }
  // One watching thread per process: a second watch only swaps the callback, so changes are
  // never reported twice.
  std::call_once(watching_, [this] { backend_.watch([this] { notice(); }); });
}

void Clipboard::notice() {
  if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
  // Called with no lock held: the callback may take its time or call back into the clipboard.
  std::function<void()> notify;
  {
    std::lock_guard lock(notify_mu_);
    notify = notify_;
  }
  if (notify) notify();
}

std::optional<std::string> Clipboard::take_change() {
  // The read happens under the lock too: a write between the read and the comparison would
  // otherwise make the echo of an earlier received text look new, and send it back.
  std::lock_guard lock(last_mu_);
  auto text = backend_.read();
  if (!text) return std::nullopt;
  if (text->empty() || text->size() > kMaxTextBytes || *text == last_) return std::nullopt;
  last_ = *text;
  return text;
}

bool Clipboard::set(const std::string& text) {
  if (text.empty() || text.size() > kMaxTextBytes) return false;
  // Held for the whole write, so the echo of this write compares against the new text.
  std::lock_guard lock(last_mu_);
  // The last text needs no write while the clipboard still holds it; something that does not
  // count as text (an image, an empty or too large text) may have replaced it since.
  if (text == last_ && backend_.read() == text) return true;
  std::string before = std::exchange(last_, text);
  if (backend_.write(text)) return true;
  // The text never reached the clipboard: a later local copy of it is news again.
  last_ = std::move(before);
  return false;
}

std::optional<std::string> Clipboard::read() { return backend_.read(); }

}  // namespace nyro::clip
