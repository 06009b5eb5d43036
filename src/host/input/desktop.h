// Where a guest's keyboard and mouse input lands: the host's desktop session.
#pragma once

#include <cstdint>

namespace nyro::host::input {

// Mouse buttons as the players number them.
enum class MouseButton : std::uint8_t { Left = 0, Right = 1, Middle = 2, Back = 3, Forward = 4 };

class Desktop {
 public:
  virtual ~Desktop() = default;
  // A key by its Linux key code.
  virtual void key(std::uint16_t linux_code, bool down) = 0;
  // Moves the pointer to a pixel of the root window.
  virtual void move_to(std::int32_t x, std::int32_t y) = 0;
  virtual void move_by(std::int32_t dx, std::int32_t dy) = 0;
  virtual void button(MouseButton button, bool down) = 0;
  // Whole wheel notches: positive turns away from the user (up) or to the right.
  virtual void wheel(std::int32_t notches, bool horizontal) = 0;
};

}  // namespace nyro::host::input
