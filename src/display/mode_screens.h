// The screens whose modes the host changes for a player: the Linux backend works on the X
// server's RandR outputs (xrandr_mode_screens.h); tests use a fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "display/mode.h"
#include "display/randr.h"

namespace nyro::display {

// What a switch changed, so it can be put back exactly: the output's CRTC with its mode,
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

class ModeScreens {
 public:
  virtual ~ModeScreens() = default;
  // The output that shows the window (0: the desktop), else the primary output.
  virtual std::optional<std::string> output_of_window(std::int64_t window) = 0;
  virtual std::optional<Mode> current(const std::string& output) = 0;
  // Every mode the output lists, in its order.
  virtual std::vector<Mode> modes(const std::string& output) = 0;
  // Shows `mode` on the output (resizing the screen when needed); gives what it replaced.
  virtual Result<SavedMode> switch_to(const std::string& output, const Mode& mode) = 0;
  virtual Status restore(const SavedMode& saved) = 0;
};

}  // namespace nyro::display
