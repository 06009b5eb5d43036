// Screens in memory, for tests of a virtual screen's life without an X server: the spare screen
// can be missing, fail to switch on, show up late or never, offer no modes, and the layout or
// the removal can be refused. `calls` records what was asked, in order.
#pragma once

#include <string>
#include <vector>

#include "vdd/screens.h"

namespace nyro::vdd {

class FakeScreens final : public Screens {
 public:
  // The lit screens.
  std::vector<ScreenEntry> screens;
  // The spare screen and how it behaves.
  bool spare = true;
  std::string spare_name = "VIRTUAL1";
  std::vector<ScreenMode> spare_modes = {{1280, 720, 60, 1}, {1920, 1080, 60, 2}};
  bool add_fails = false;
  int lists_before_it_shows = 1;  // -1: it never shows
  bool refuse_layout = false;
  bool refuse_remove = false;

  std::vector<std::string> calls;

  bool available() override { return spare; }
  std::optional<std::string> version() override;
  Result<std::string> add() override;
  Status remove(const std::string& device_name) override;
  std::vector<ScreenEntry> list() override;
  std::vector<ScreenMode> modes_of(const std::string& device_name) override;
  bool find(const std::string& device_name) override;
  Status stage(const Placement& placement) override;
  Status apply() override;

 private:
  bool added_ = false;
  int lists_since_add_ = 0;
  std::vector<Placement> staged_;
};

}  // namespace nyro::vdd
