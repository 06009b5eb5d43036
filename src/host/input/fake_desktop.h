// A desktop that writes down what it was given, for tests.
#pragma once

#include <string>
#include <vector>

#include "host/input/desktop.h"

namespace nyro::host::input {

class FakeDesktop final : public Desktop {
 public:
  // One entry per call, as text: "key 30 down", "move 10 20", "by -3 4", "button 1 up",
  // "wheel -2 v" / "wheel 1 h".
  std::vector<std::string> events;

  void key(std::uint16_t linux_code, bool down) override;
  void move_to(std::int32_t x, std::int32_t y) override;
  void move_by(std::int32_t dx, std::int32_t dy) override;
  void button(MouseButton button, bool down) override;
  void wheel(std::int32_t notches, bool horizontal) override;
};

}  // namespace nyro::host::input
