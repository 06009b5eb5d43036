#include "tray/tray.h"

#include <utility>

#include "tray/indicator_backend.h"

namespace nyro::tray {

Tray::Tray(Backend& backend, proto::StatusWriter& out, std::function<bool()> arabic)
    : backend_(backend), out_(out), arabic_(std::move(arabic)) {}

Tray::~Tray() {
  if (thread_.joinable()) thread_.join();
}

void Tray::start(std::function<void()> show, std::function<void()> quit) {
  if (started_.exchange(true)) return;
  // Stored before the thread starts, so every event already finds them.
  show_ = std::move(show);
  quit_ = std::move(quit);
  thread_ = std::thread([this] { backend_.run(*this); });
}

void Tray::notify(const std::string& title, const std::string& text) {
  if (!started_) return;
  out_.print("[tray] notification: " + title + ": " + text);
  {
    std::lock_guard lock(pending_mu_);
    pending_ = Notification{title, text};
  }
  // Only an icon that is up shows notifications; once removed, it shows none.
  if (icon_) backend_.post_notification();
}

void Tray::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Tray::remove() {
  if (icon_.exchange(false)) backend_.remove_icon();
}

Texts Tray::texts() {
  Texts t = tray::texts(arabic_());
  t.tip = cut_units(t.tip, kTipUnits);
  return t;
}

void Tray::icon_added() { icon_ = true; }

void Tray::show() {
  if (show_) show_();
}

void Tray::quit() {
  if (quit_) quit_();
}

std::optional<Notification> Tray::take_notification() {
  std::optional<Notification> notice;
  {
    std::lock_guard lock(pending_mu_);
    notice.swap(pending_);
  }
  if (notice) {
    notice->title = cut_units(notice->title, kTitleUnits);
    notice->text = cut_units(notice->text, kBodyUnits);
  }
  return notice;
}

namespace {

// Made at first use and never destroyed: its thread runs until the process ends.
IndicatorBackend& process_backend() {
  static auto* backend = new IndicatorBackend();
  return *backend;
}

std::mutex language_mu;
std::function<bool()> language = [] { return true; };

Tray& process_tray() {
  static auto* tray = new Tray(process_backend(), proto::status_out(), [] {
    std::function<bool()> arabic;
    {
      std::lock_guard lock(language_mu);
      arabic = language;
    }
    return arabic();
  });
  return *tray;
}

}  // namespace

void start(std::function<void()> show, std::function<void()> quit, std::function<bool()> arabic,
           bool shared_loop) {
  {
    std::lock_guard lock(language_mu);
    language = std::move(arabic);
  }
  // Set before the tray thread starts, which reads it.
  if (shared_loop) process_backend().use_shared_loop();
  process_tray().start(std::move(show), std::move(quit));
}

void notify(const std::string& title, const std::string& text) {
  process_tray().notify(title, text);
}

void remove() { process_tray().remove(); }

void finish() {
  if (!process_backend().shares_loop()) return;
  // The icon may never have been made (a loop that never turned): release the wait either way.
  process_backend().ended();
  process_tray().join();
}

}  // namespace nyro::tray
