/*
 * Records each switch and restore in `calls` before honouring the refuse flags; a switch hands
 * back the current mode's id and makes the new mode current.
 */
#include "display/fake_mode_screens.h"

namespace nyro::display {

namespace {
std::string text(const Mode& m) {
  return std::to_string(m.width) + "x" + std::to_string(m.height) + "@" + std::to_string(m.rate);
}
}  // namespace

Result<SavedMode> FakeModeScreens::switch_to(const std::string& output, const Mode& mode) {
  calls.push_back("switch " + output + " " + text(mode));
  if (refuse_switch) return fail("refused");
  SavedMode saved;
  saved.output = output;
  saved.mode = now.id;
  now = mode;
  return saved;
}

Status FakeModeScreens::restore(const SavedMode& saved) {
  calls.push_back("restore " + saved.output);
  if (refuse_restore) return fail("refused");
  // The saved id is looked up in `offered`; with no match `now` stays as it is, and with repeats
  // the last match wins.
  for (const auto& m : offered)
    if (m.id == saved.mode) now = m;
  return {};
}

}  // namespace nyro::display
