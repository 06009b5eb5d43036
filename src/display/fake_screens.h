// Screens in memory, for tests without an X server. One screen (`name`) has modes that a player's
// size can be matched to, and a switch or a restore can be refused. The spare output for a
// virtual screen can be missing, fail to switch on, show up only after some change notices or
// never, offer no modes, and the layout or the removal can be refused. `calls` records what was
// asked, in order, with each wait and its bound.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "display/screens.h"

namespace nyro::display {

class FakeScreens final : public Screens {
 public:
  // The lit screens.
  std::vector<ScreenEntry> screens;
  // The screen whose modes are matched, its modes and its current mode.
  std::string name = "DP-1";
  std::vector<Mode> offered;
  Mode now;
  bool refuse_switch = false;
  bool refuse_restore = false;
  std::vector<std::int64_t> windows;  // whose screen was asked for
  // The spare output and how it behaves.
  bool spare = true;
  std::string spare_name = "VIRTUAL1";
  std::vector<Mode> spare_modes = {{1, 1280, 720, 60}, {2, 1920, 1080, 60}};
  bool add_fails = false;
  int notices_before_it_shows = 0;  // once switched on; -1: it never shows
  bool refuse_layout = false;
  bool refuse_remove = false;

  std::vector<std::string> calls;
  // The time spent in waits that ran out: a notice comes at once while one is due.
  std::chrono::milliseconds waited{0};

  std::vector<ScreenEntry> list() override { return screens; }
  std::optional<std::string> output_of_window(std::int64_t window) override;
  std::optional<Mode> current(const std::string& output) override;
  std::vector<Mode> modes(const std::string& output) override;
  Result<SavedMode> switch_to(const std::string& output, const Mode& mode) override;
  Status restore(const SavedMode& saved) override;
  bool available() override { return spare; }
  std::optional<std::string> version() override { return std::string("1.6"); }
  Result<std::string> add() override;
  Status remove(const std::string& device_name) override;
  Status stage(const Placement& placement) override;
  Status apply() override;
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) override;

 private:
  void show_spare();
  void resize(const std::string& output, const Mode& mode);

  bool pending_ = false;  // the spare output is on and has not shown yet
  int notices_ = 0;
  std::vector<Placement> staged_;
};

}  // namespace nyro::display
