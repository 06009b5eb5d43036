// One screen in memory, for tests of mode matching without an X server: its modes, its current
// mode, and whether a switch or a restore is refused. `calls` records what was asked.
#pragma once

#include <string>
#include <vector>

#include "display/mode_screens.h"

namespace nyro::display {

class FakeModeScreens final : public ModeScreens {
 public:
  std::string name = "DP-1";
  std::vector<Mode> offered;
  Mode now;
  bool refuse_switch = false;
  bool refuse_restore = false;
  std::vector<std::string> calls;
  std::vector<std::int64_t> windows;  // whose screen was asked for

  std::optional<std::string> output_of_window(std::int64_t window) override {
    windows.push_back(window);
    return name;
  }
  std::optional<Mode> current(const std::string&) override { return now; }
  std::vector<Mode> modes(const std::string&) override { return offered; }
  Result<SavedMode> switch_to(const std::string& output, const Mode& mode) override;
  Status restore(const SavedMode& saved) override;
};

}  // namespace nyro::display
