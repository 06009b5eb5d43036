// One connection to the X server, owned for its lifetime, with the helpers that read window
// properties. Each user opens its own connection, so threads never share one.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace nyro::x11 {

class Connection {
 public:
  // Connects to the display named by DISPLAY.
  static Result<Connection> open();

  Connection() = default;  // no connection: alive() is false
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  xcb_connection_t* get() const { return conn_; }
  xcb_window_t root() const { return root_; }
  xcb_screen_t* screen() const { return screen_; }
  // False once the server has gone away.
  bool alive() const { return conn_ != nullptr && xcb_connection_has_error(conn_) == 0; }

  xcb_atom_t atom(const char* name);
  // A property as 32-bit values (windows, cardinals, atoms); empty when absent.
  std::vector<std::uint32_t> property32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
  // A property as bytes; nothing when absent.
  std::optional<std::string> property_bytes(xcb_window_t window, xcb_atom_t property,
                                            xcb_atom_t type);

 private:
  Connection(xcb_connection_t* conn, xcb_screen_t* screen);

  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t root_ = 0;
};

}  // namespace nyro::x11
