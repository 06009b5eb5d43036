// Input injected into the X server through the XTEST extension, as if it came from the
// server's own keyboard and mouse.
#pragma once

#include <memory>

#include "core/result.h"
#include "host/input/desktop.h"
#include "x11/connection.h"

namespace nyro::host::input {

class XTestDesktop final : public Desktop {
 public:
  // Connects to the display named by DISPLAY; fails without one or without XTEST.
  static Result<std::unique_ptr<XTestDesktop>> open();
  // Waits until the server has taken every event sent: a server may drop the last requests of
  // a client that hangs up at once, and those are the releases of held keys.
  ~XTestDesktop() override;

  void key(std::uint16_t linux_code, bool down) override;
  void move_to(std::int32_t x, std::int32_t y) override;
  void move_by(std::int32_t dx, std::int32_t dy) override;
  void button(MouseButton button, bool down) override;
  void wheel(std::int32_t notches, bool horizontal) override;

 private:
  explicit XTestDesktop(x11::Connection conn) : conn_(std::move(conn)) {}
  void fake(std::uint8_t type, std::uint8_t detail, std::uint32_t root, std::int32_t x,
            std::int32_t y);
  // Sends what is queued and drops whatever the server said back: errors for a key code
  // the server does not have are of no use and must not pile up.
  void flush();

  x11::Connection conn_;
};

}  // namespace nyro::host::input
