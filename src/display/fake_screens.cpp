/*
 * Plays the X server in memory for the screen code. Lookups answer only for `name` (and, for
 * modes, also `spare_name`), and switch and restore also resize the matching entry in `screens`.
 * The spare output goes from `add` through a pending state to an entry in `screens` once enough
 * change notices have passed inside `wait_until`. Staged placements take effect only on `apply`,
 * and every request appends its line to `calls` first, so refused ones are recorded too.
 */
#include "display/fake_screens.h"

#include <algorithm>

namespace nyro::display {

namespace {
std::string text(const Mode& m) {
  return std::to_string(m.width) + "x" + std::to_string(m.height) + "@" + std::to_string(m.rate);
}
}  // namespace

std::optional<std::string> FakeScreens::output_of_window(std::int64_t window) {
  windows.push_back(window);
  return name;
}

std::optional<Mode> FakeScreens::current(const std::string& output) {
  if (output == name) return now;
  return std::nullopt;
}

std::vector<Mode> FakeScreens::modes(const std::string& output) {
  if (output == name) return offered;
  if (output == spare_name) return spare_modes;
  return {};
}

// Only entries in `screens` named like the output change; the screen called `name` need not be
// listed there, and then nothing changes.
void FakeScreens::resize(const std::string& output, const Mode& mode) {
  for (auto& s : screens)
    if (s.device_name == output) {
      s.width = mode.width;
      s.height = mode.height;
    }
}

Result<SavedMode> FakeScreens::switch_to(const std::string& output, const Mode& mode) {
  calls.push_back("switch " + output + " " + text(mode));
  if (refuse_switch) return fail("refused");
  SavedMode saved;
  saved.output = output;
  saved.mode = now.id;
  now = mode;
  resize(output, mode);
  return saved;
}

Status FakeScreens::restore(const SavedMode& saved) {
  calls.push_back("restore " + saved.output);
  if (refuse_restore) return fail("refused");
  for (const auto& m : offered)
    if (m.id == saved.mode) {
      now = m;
      resize(saved.output, m);
    }
  return {};
}

// The spare lands at the right edge of the rightmost lit screen, at y 0, sized by its first mode,
// or 0x0 when it offers none; e.g. one 1920-wide screen at x 0 puts it at x 1920.
void FakeScreens::show_spare() {
  pending_ = false;
  std::int32_t right = 0;
  for (const auto& s : screens) right = std::max(right, s.x + static_cast<std::int32_t>(s.width));
  const Mode first = spare_modes.empty() ? Mode{} : spare_modes.front();
  screens.push_back({spare_name, spare_name, right, 0, first.width, first.height});
}

Result<std::string> FakeScreens::add() {
  calls.push_back("add");
  if (add_fails) return fail("refused");
  // Each add starts the notice count afresh; with notices_before_it_shows 0 the spare shows before
  // add returns.
  notices_ = 0;
  pending_ = true;
  if (notices_before_it_shows == 0) show_spare();
  return spare_name;
}

Status FakeScreens::remove(const std::string& device_name) {
  calls.push_back("remove " + device_name);
  if (refuse_remove) return fail("refused");
  // Removing the spare cancels a pending show, so a later wait cannot bring it back.
  if (device_name == spare_name) pending_ = false;
  std::erase_if(screens, [&](const ScreenEntry& s) { return s.device_name == device_name; });
  return {};
}

Status FakeScreens::stage(const Placement& placement) {
  calls.push_back("stage " + placement.device_name);
  if (!find(placement.device_name)) return fail("no such screen");
  staged_.push_back(placement);
  return {};
}

Status FakeScreens::apply() {
  calls.push_back("apply");
  // The staged list is emptied before the refusal check, so a refused apply drops its placements
  // too.
  auto staged = std::exchange(staged_, {});
  if (refuse_layout) return fail("refused");
  for (const auto& p : staged) {
    for (auto& s : screens) {
      if (s.device_name != p.device_name) continue;
      s.x = p.x;
      s.y = p.y;
      if (p.mode) {
        s.width = p.mode->width;
        s.height = p.mode->height;
      }
    }
  }
  return {};
}

bool FakeScreens::wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  calls.push_back("wait " + std::to_string(bound.count()) + " ms");
  // Each turn stands for one change notice arriving at once; the wait runs out, adding its whole
  // bound to `waited`, when no spare is pending, when it never shows, or right after it has shown
  // without `done` becoming true.
  while (!done()) {
    // The next notice is that of the spare output's change, when one is due.
    if (!pending_ || notices_before_it_shows < 0) {
      waited += bound;
      return false;
    }
    if (++notices_ >= notices_before_it_shows) show_spare();
  }
  return true;
}

}  // namespace nyro::display
