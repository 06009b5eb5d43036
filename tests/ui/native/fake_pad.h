// A game controller whose state a test sets: none (unplugged) or one reading.
#pragma once

#include <optional>

#include "ui/native/pad.h"

namespace nyro::ui::native::testing {

class FakePad final : public Pad {
 public:
  std::optional<PadReading> state;
  int reads = 0;
  std::optional<PadReading> read() override {
    ++reads;
    return state;
  }
};

}  // namespace nyro::ui::native::testing
