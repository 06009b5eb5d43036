// The screens a virtual screen joins: a list of the lit screens, and the screen maker that adds
// one and takes it away again. On Linux the virtual screen is a spare RandR output (one the X
// server offers and nothing uses) switched on (xrandr_screens.h); tests use FakeScreens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace nyro::vdd {

// One lit screen.
struct ScreenEntry {
  std::string device_name;  // the output's name
  std::string monitor_id;   // the name of the monitor it shows, empty when none
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const ScreenEntry&) const = default;
};

struct ScreenMode {
  std::uint32_t width = 0, height = 0;
  std::uint32_t rate = 0;  // Hz
  std::uint32_t id = 0;    // the backend's own id
  bool operator==(const ScreenMode&) const = default;
};

// A screen's wanted place; `mode` when its mode changes too, `primary` to make it the main one.
struct Placement {
  std::string device_name;
  std::int32_t x = 0, y = 0;
  std::optional<ScreenMode> mode;
  bool primary = false;
  bool operator==(const Placement&) const = default;
};

class Screens {
 public:
  virtual ~Screens() = default;
  // Whether a virtual screen can be made at all (a spare output exists).
  virtual bool available() = 0;
  // The version of the screen maker (the RandR version), for the diagnostic.
  virtual std::optional<std::string> version() = 0;
  // Switches a spare screen on; gives its device name.
  virtual Result<std::string> add() = 0;
  // Switches that screen off again.
  virtual Status remove(const std::string& device_name) = 0;

  // The lit screens, in the server's order.
  virtual std::vector<ScreenEntry> list() = 0;
  // Every mode the screen offers, in its order.
  virtual std::vector<ScreenMode> modes_of(const std::string& device_name) = 0;
  // Whether the screen is lit.
  virtual bool find(const std::string& device_name) = 0;

  // Keeps a change for `apply`, or says why the screen cannot take it.
  virtual Status stage(const Placement& placement) = 0;
  // Makes every kept change at once.
  virtual Status apply() = 0;
};

}  // namespace nyro::vdd
