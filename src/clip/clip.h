// The process's copied text on the desktop clipboard. Each process installs one callback with
// `watch`; the callback calls `take_change` for new text; text from the peer goes through `set`.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "clip/clipboard.h"
#include "clip/payload.h"

namespace nyro::clip {

// See Clipboard::watch; the callback runs on the clipboard thread.
void watch(std::function<void()> callback);
// See Clipboard::take_change.
std::optional<std::string> take_change();
// See Clipboard::set: true when the clipboard holds the text afterwards.
bool set(const std::string& text);
// The clipboard's text, whatever its size; none when there is no text or no display.
std::optional<std::string> read();

}  // namespace nyro::clip
