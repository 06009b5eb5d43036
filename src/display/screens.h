// The X server's screens as the host changes them: the mode of the screen it streams, switched to
// a player's size and put back, and a spare output switched on as a virtual screen with the
// layout of the lit screens around it. The Linux backend works on the server's RandR outputs
// (xrandr_screens.h); tests use FakeScreens (fake_screens.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "display/mode.h"
#include "display/randr.h"

namespace nyro::display {

// One lit screen.
struct ScreenEntry {
  std::string device_name;  // the output's name
  std::string monitor_id;   // the name of the monitor it shows, empty when none
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const ScreenEntry&) const = default;
};

// A screen's wanted place; `mode` when its mode changes too, `primary` to make it the main one.
struct Placement {
  std::string device_name;
  std::int32_t x = 0, y = 0;
  std::optional<Mode> mode;
  bool primary = false;
  bool operator==(const Placement&) const = default;
};

// What a mode switch changed, so it can be put back exactly: the output's CRTC with its mode,
// position, rotation and outputs, and the screen size.
struct SavedMode {
  std::string output;
  std::uint32_t crtc = 0;
  std::uint32_t mode = 0;
  std::int32_t x = 0, y = 0;
  std::uint16_t rotation = 1;
  std::vector<std::uint32_t> outputs;
  ScreenSize size;
};

// How long a change of the screens may take to show before it counts as not coming.
inline constexpr std::chrono::milliseconds kSettleBound{5000};

class Screens {
 public:
  virtual ~Screens() = default;

  // The lit screens, in the server's order.
  virtual std::vector<ScreenEntry> list() = 0;
  // The output that shows the window (0: the desktop), else the primary output.
  virtual std::optional<std::string> output_of_window(std::int64_t window) = 0;
  // The output's current mode; nothing when it is off or unknown.
  virtual std::optional<Mode> current(const std::string& output) = 0;
  // Every mode the output offers, in its order.
  virtual std::vector<Mode> modes(const std::string& output) = 0;

  // Shows `mode` on the output (resizing the screen when needed); gives what it replaced.
  virtual Result<SavedMode> switch_to(const std::string& output, const Mode& mode) = 0;
  virtual Status restore(const SavedMode& saved) = 0;

  // Whether a virtual screen can be made at all (a spare output exists).
  virtual bool available() = 0;
  // The RandR version, for the diagnostic.
  virtual std::optional<std::string> version() = 0;
  // Switches a spare output on; gives its name.
  virtual Result<std::string> add() = 0;
  // Switches that output off again.
  virtual Status remove(const std::string& device_name) = 0;

  // Keeps a change for `apply`, or says why the screen cannot take it.
  virtual Status stage(const Placement& placement) = 0;
  // Makes every kept change at once.
  virtual Status apply() = 0;

  // Waits until `done` holds, looking again each time the server reports a change of its
  // screen, outputs or CRTCs; false when it still does not hold after `bound`.
  virtual bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) = 0;

  // Whether the screen is lit.
  bool find(const std::string& device_name) {
    const auto lit = list();
    return std::any_of(lit.begin(), lit.end(),
                       [&](const ScreenEntry& s) { return s.device_name == device_name; });
  }
};

}  // namespace nyro::display
