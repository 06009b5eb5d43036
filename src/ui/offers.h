// Invite codes offered to the user: from an `open` start, from "/api/offer" and from copied text.
#pragma once

#include <functional>
#include <string_view>

#include "clip/clipboard.h"
#include "ui/state.h"

namespace nyro::ui {

// Offers the invite code in `text` (any form a user may write): its display form becomes the
// state's offer, once per code and run, never the host's own current invite.
void offer(const StateRef& state, std::string_view text);

// The clipboard watcher's callback: offers the first invite code of newly copied text on the
// process's clipboard, or on `clipboard`.
std::function<void()> clipboard_finder(StateRef state);
std::function<void()> clipboard_finder(StateRef state, clip::Clipboard& clipboard);

}  // namespace nyro::ui
