/*
 * Owns one XCB connection together with the screen it was opened for and that screen's root
 * window. open connects, walks the setup's screen list to the number XCB chose, and builds the
 * object. Moves leave the source empty, so exactly one object disconnects. atom and the property
 * readers each send one request and wait for its answer through reply, which frees it.
 */
#include "x11/connection.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "x11/reply.h"

namespace nyro::x11 {

Result<Connection> Connection::open() {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
  // xcb_connect hands back a connection object even when connecting fails, so an errored one is
  // still disconnected.
  if (conn == nullptr || xcb_connection_has_error(conn) != 0) {
    if (conn != nullptr) xcb_disconnect(conn);
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot connect to the X display ") +
                (display != nullptr && *display != '\0' ? display : "(DISPLAY is not set)"));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // The iterator starts at screen 0 and is advanced screen_number times. rem reaching 0 means the
  // display has fewer screens than that number.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(conn);
    return fail("the X display has no screen");
  }
  return Connection(conn, it.data);
}

Connection::Connection(xcb_connection_t* conn, xcb_screen_t* screen)
    : conn_(conn), screen_(screen), root_(screen->root) {}

// The source's pointers and root are zeroed, so its destructor skips xcb_disconnect.
Connection::Connection(Connection&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      screen_(std::exchange(other.screen_, nullptr)),
      root_(std::exchange(other.root_, 0)) {}

// The connection held so far is closed before the other's is taken.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (conn_ != nullptr) xcb_disconnect(conn_);
    conn_ = std::exchange(other.conn_, nullptr);
    screen_ = std::exchange(other.screen_, nullptr);
    root_ = std::exchange(other.root_, 0);
  }
  return *this;
}

Connection::~Connection() {
  if (conn_ != nullptr) xcb_disconnect(conn_);
}

xcb_atom_t Connection::atom(const char* name) {
  // only_if_exists is 0, so the server creates the atom when it is missing. A failed reply gives
  // XCB_ATOM_NONE.
  auto cookie = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  auto answer = reply(conn_, xcb_intern_atom_reply, cookie);
  return answer ? answer->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::vector<std::uint32_t> Connection::property32(xcb_window_t window, xcb_atom_t property,
                                                  xcb_atom_t type) {
  std::vector<std::uint32_t> values;
  // The length is counted in 32-bit units, so up to 256 KiB is read and a longer property comes
  // back cut.
  auto cookie = xcb_get_property(conn_, 0, window, property, type, 0, 1u << 16);
  auto answer = reply(conn_, xcb_get_property_reply, cookie);
  // A missing property or one of another format gives an empty vector. The value length is in
  // bytes, hence the division by 4.
  if (answer && answer->format == 32) {
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(answer.get()));
    const int count = xcb_get_property_value_length(answer.get()) / 4;
    values.assign(data, data + count);
  }
  return values;
}

std::optional<std::string> Connection::property_bytes(xcb_window_t window, xcb_atom_t property,
                                                      xcb_atom_t type) {
  auto cookie = xcb_get_property(conn_, 0, window, property, type, 0, 1u << 16);
  auto answer = reply(conn_, xcb_get_property_reply, cookie);
  // Type NONE means the property is absent. Only 8-bit data is turned into a string.
  if (!answer || answer->type == XCB_ATOM_NONE || answer->format != 8) return std::nullopt;
  const char* data = static_cast<const char*>(xcb_get_property_value(answer.get()));
  return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(answer.get())));
}

}  // namespace nyro::x11
