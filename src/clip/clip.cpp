#include "clip/clip.h"

#include <utility>

#include "clip/x11_backend.h"

namespace nyro::clip {

namespace {

// The process-wide clipboard on the X11 desktop, made at first use and never destroyed, since
// its thread runs until the process ends.
Clipboard& process_clipboard() {
  static auto* backend = new X11Backend();
  static auto* clipboard = new Clipboard(*backend);
  return *clipboard;
}

}  // namespace

void watch(std::function<void()> callback) { process_clipboard().watch(std::move(callback)); }

std::optional<std::string> take_change() { return process_clipboard().take_change(); }

bool set(const std::string& text) { return process_clipboard().set(text); }

std::optional<std::string> read() { return process_clipboard().read(); }

}  // namespace nyro::clip
