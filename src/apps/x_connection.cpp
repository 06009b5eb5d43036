/*
 * Wraps one owned xcb connection and the screen chosen by DISPLAY. open() is the only way in and
 * reports failures as messages. Moves hand over the connection and null the source, so exactly one
 * object disconnects it. atom() and the property readers each make a blocking round trip and free
 * their reply.
 */
#include "apps/x_connection.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace nyro::apps {

Result<XConnection> XConnection::open() {
  int screen_number = 0;
  // A null display name makes xcb read DISPLAY, and it sets which screen the display string names.
  xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
  if (conn == nullptr || xcb_connection_has_error(conn) != 0) {
    // xcb can return an error connection that still has to be disconnected.
    if (conn != nullptr) xcb_disconnect(conn);
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot connect to the X display ") +
                (display != nullptr ? display : "(DISPLAY is not set)"));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // Steps through the setup's screens to the one the display names. A number past the last screen
  // leaves rem at 0.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(conn);
    return fail("the X display has no screen");
  }
  // The screen pointer points into the connection's setup data, so it is valid only while the
  // connection is.
  return XConnection(conn, it.data);
}

XConnection::XConnection(xcb_connection_t* conn, xcb_screen_t* screen)
    : conn_(conn), screen_(screen), root_(screen->root) {}

XConnection::XConnection(XConnection&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      screen_(std::exchange(other.screen_, nullptr)),
      root_(std::exchange(other.root_, 0)) {}

XConnection& XConnection::operator=(XConnection&& other) noexcept {
  if (this != &other) {
    // The current connection is closed before it is replaced. Without the self check,
    // self-assignment would close the connection that is kept.
    if (conn_ != nullptr) xcb_disconnect(conn_);
    conn_ = std::exchange(other.conn_, nullptr);
    screen_ = std::exchange(other.screen_, nullptr);
    root_ = std::exchange(other.root_, 0);
  }
  return *this;
}

XConnection::~XConnection() {
  if (conn_ != nullptr) xcb_disconnect(conn_);
}

xcb_atom_t XConnection::atom(const char* name) {
  // only_if_exists is 0, so an unknown name is created on the server rather than answered with
  // none.
  auto cookie = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn_, cookie, nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

std::vector<std::uint32_t> XConnection::property32(xcb_window_t window, xcb_atom_t property,
                                                   xcb_atom_t type) {
  std::vector<std::uint32_t> values;
  // The length is counted in 32-bit units, so up to 65,536 values are read.
  auto cookie = xcb_get_property(conn_, 0, window, property, type, 0, 1u << 16);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(conn_, cookie, nullptr);
  if (reply == nullptr) return values;
  // Properties of any other format give an empty result.
  if (reply->format == 32) {
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    int count = xcb_get_property_value_length(reply) / 4;
    values.assign(data, data + count);
  }
  std::free(reply);
  return values;
}

std::optional<std::string> XConnection::property_bytes(xcb_window_t window, xcb_atom_t property,
                                                       xcb_atom_t type) {
  auto cookie = xcb_get_property(conn_, 0, window, property, type, 0, 1u << 16);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(conn_, cookie, nullptr);
  if (reply == nullptr) return std::nullopt;
  std::optional<std::string> text;
  // An absent property comes back with type none and gives nothing, while a present one may give
  // an empty string.
  if (reply->type != XCB_ATOM_NONE && reply->format == 8) {
    const char* data = static_cast<const char*>(xcb_get_property_value(reply));
    text.emplace(data, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  }
  std::free(reply);
  return text;
}

}  // namespace nyro::apps
