// The system clipboard as the copied-text module needs it: change notices, reading and writing
// text. The X11 backend serves the desktop; tests use the fake.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace nyro::clip {

class Backend {
 public:
  virtual ~Backend() = default;

  // Starts calling `on_change` after every change of the clipboard's owner, on a thread of the
  // backend's own. Called at most once per backend.
  virtual void watch(std::function<void()> on_change) = 0;

  // The clipboard's text as valid UTF-8, cut at its first zero byte; none when the clipboard
  // cannot be reached or holds no text.
  virtual std::optional<std::string> read() = 0;

  // Puts the text on the clipboard; false when that did not happen.
  virtual bool write(const std::string& text) = 0;
};

}  // namespace nyro::clip
