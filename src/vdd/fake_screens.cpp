/*
 * Test double for Screens that keeps the screens in memory and records each add, remove, stage and
 * apply in `calls`. A successful add arms the spare screen, and it appears in the list only after
 * the set number of list calls. Placements are staged one by one and take effect only on apply.
 */
#include "vdd/fake_screens.h"

#include <algorithm>

namespace nyro::vdd {

std::optional<std::string> FakeScreens::version() { return std::string("1.6"); }

Result<std::string> FakeScreens::add() {
  calls.push_back("add");
  if (add_fails) return fail("refused");
  added_ = true;
  lists_since_add_ = 0;
  return spare_name;
}

Status FakeScreens::remove(const std::string& device_name) {
  calls.push_back("remove " + device_name);
  if (refuse_remove) return fail("refused");
  added_ = false;
  std::erase_if(screens, [&](const ScreenEntry& s) { return s.device_name == device_name; });
  return {};
}

std::vector<ScreenEntry> FakeScreens::list() {
  // The spare appears on the lists_before_it_shows-th list after an add (with 1, the first), at
  // the right edge of the rightmost screen. Its size is that of the first spare mode, or zero
  // without modes, and it is never added twice.
  if (added_ && lists_before_it_shows >= 0 && ++lists_since_add_ >= lists_before_it_shows &&
      !find(spare_name)) {
    std::int32_t right = 0;
    for (const auto& s : screens) right = std::max(right, s.x + static_cast<std::int32_t>(s.width));
    const ScreenMode first = spare_modes.empty() ? ScreenMode{} : spare_modes.front();
    screens.push_back({spare_name, spare_name, right, 0, first.width, first.height});
  }
  return screens;
}

std::vector<ScreenMode> FakeScreens::modes_of(const std::string& device_name) {
  if (device_name == spare_name) return spare_modes;
  return {};
}

bool FakeScreens::find(const std::string& device_name) {
  return std::any_of(screens.begin(), screens.end(),
                     [&](const ScreenEntry& s) { return s.device_name == device_name; });
}

Status FakeScreens::stage(const Placement& placement) {
  calls.push_back("stage " + placement.device_name);
  if (!find(placement.device_name)) return fail("no such screen");
  staged_.push_back(placement);
  return {};
}

Status FakeScreens::apply() {
  calls.push_back("apply");
  // The staged placements are taken before the refusal check, so a refused layout discards them.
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

}  // namespace nyro::vdd
