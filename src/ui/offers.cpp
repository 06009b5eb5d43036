#include "ui/offers.h"

#include "clip/clip.h"
#include "link/invite_code.h"

namespace nyro::ui {

void offer(const StateRef& state, std::string_view text) {
  auto code = link::normalize_code(text);
  if (!code) return;
  std::lock_guard lock(state->mutex);
  State& s = state->state;
  // The host's own current invite is never offered back to this PC.
  if (link::normalize_code(s.host.link) == code) return;
  if (!s.offered.insert(*code).second) return;
  s.offer = link::pretty_code(*code);
}

std::function<void()> clipboard_finder(StateRef state) {
  return [state = std::move(state)] {
    auto text = clip::take_change();
    if (!text) return;
    if (auto code = link::find_code(*text)) offer(state, *code);
  };
}

}  // namespace nyro::ui
