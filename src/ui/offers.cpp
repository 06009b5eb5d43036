/*
 * Turns invite codes found in text into the shared state's single offer, changed under the state's
 * mutex. The clipboard finders take each newly copied text, pick its first code and pass it to
 * offer.
 */
#include "ui/offers.h"

#include <optional>
#include <string>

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
  // The insert both records and tests the code, so a code offered earlier this run leaves the
  // current offer unchanged.
  if (!s.offered.insert(*code).second) return;
  s.offer = link::pretty_code(*code);
}

namespace {

void offer_first_code(const StateRef& state, const std::optional<std::string>& copied) {
  if (!copied) return;
  if (auto code = link::find_code(*copied)) offer(state, *code);
}

}  // namespace

std::function<void()> clipboard_finder(StateRef state) {
  return [state = std::move(state)] { offer_first_code(state, clip::take_change()); };
}

// The callback keeps a reference to clipboard, which must outlive it.
std::function<void()> clipboard_finder(StateRef state, clip::Clipboard& clipboard) {
  return
      [state = std::move(state), &clipboard] { offer_first_code(state, clipboard.take_change()); };
}

}  // namespace nyro::ui
