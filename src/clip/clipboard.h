// Copied text kept in step between host and player: the change callback, the last-text slot
// that keeps received text from bouncing back, and the size limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "clip/backend.h"

namespace nyro::clip {

// Largest text, in UTF-8 bytes, that is reported or written.
inline constexpr std::size_t kMaxTextBytes = 60000;

class Clipboard {
 public:
  // `delay` is waited after each change notice before the callback runs, so a writer that sets
  // the clipboard in steps has finished.
  explicit Clipboard(Backend& backend,
                     std::chrono::milliseconds delay = std::chrono::milliseconds(80));
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // Installs the callback (replacing an earlier one), records the text now on the clipboard as
  // already seen and starts the change notices. The callback runs on the backend's thread with
  // no lock held.
  void watch(std::function<void()> callback);

  // The clipboard's text when it is 1 to 60000 bytes and differs from the last text seen,
  // reported or written; it then becomes the last text.
  std::optional<std::string> take_change();

  // Puts 1 to 60000 bytes of text on the clipboard unless it equals the last text and is still
  // there. True when the clipboard holds the text afterwards; false for a text outside the limit
  // or a failed write, which leaves the last text as it was.
  bool set(const std::string& text);

  // The clipboard's text, whatever its size.
  std::optional<std::string> read();

 private:
  void notice();

  Backend& backend_;
  std::chrono::milliseconds delay_;
  std::mutex notify_mu_;
  std::function<void()> notify_;
  std::mutex last_mu_;
  std::string last_;
  std::once_flag watching_;
};

}  // namespace nyro::clip
