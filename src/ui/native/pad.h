// The game controller the window is worked with from the couch.
#pragma once

#include <memory>
#include <optional>

#include "ui/native/nav.h"

namespace nyro::ui::native {

class Pad {
 public:
  virtual ~Pad() = default;
  // The first connected controller's state now; none when no controller is connected.
  virtual std::optional<PadReading> read() = 0;
};

// The system's game controllers (SDL's game-controller subsystem, no video); null when that
// subsystem cannot start.
std::unique_ptr<Pad> open_system_pad();

}  // namespace nyro::ui::native
