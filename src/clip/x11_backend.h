// The X11 CLIPBOARD selection. On X11 the owner of the selection serves its text on request, so
// writing hands the text to the clipboard thread: it owns a hidden window, takes the selection
// and answers TARGETS, UTF8_STRING and STRING requests for as long as it holds it. The same
// thread listens for XFixes owner-change events; their notices are handed to a second thread
// that runs the change callback, so a slow callback never holds up a request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "clip/backend.h"
#include "core/channel.h"

namespace nyro::clip {

class X11Backend final : public Backend {
 public:
  X11Backend();
  ~X11Backend() override;
  X11Backend(const X11Backend&) = delete;
  X11Backend& operator=(const X11Backend&) = delete;

  void watch(std::function<void()> on_change) override;
  std::optional<std::string> read() override;
  bool write(const std::string& text) override;

 private:
  struct Owner;  // the clipboard thread's connection, window and state
  struct WriteRequest;
  struct Reader;  // the connection and window that readers ask the owner through

  // Opens the clipboard thread's connection and starts it, once it works.
  bool ensure_started();
  void run_owner();
  void run_notices();

  std::mutex start_mu_;
  std::unique_ptr<Owner> owner_;
  std::thread owner_thread_;
  std::thread notice_thread_;
  std::function<void()> on_change_;
  Channel<bool> notices_;  // one value per owner change
  std::atomic<bool> watching_{false};

  std::mutex reader_mu_;
  std::unique_ptr<Reader> reader_;

  // Shared between the clipboard thread and readers: the text this process serves while it
  // owns the selection, and the window that owns it.
  std::mutex served_mu_;
  std::optional<std::string> served_;
  std::atomic<std::uint32_t> window_{0};
};

}  // namespace nyro::clip
