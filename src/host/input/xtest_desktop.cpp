/*
 * Injects key, pointer, button and wheel input into the X server with XTEST fake-input requests.
 * open hands out the object only after the server answers an XTEST version query. Each public call
 * queues one or more fake requests, then flush sends them and drops whatever the server sent back.
 * Every call does nothing once the connection is no longer alive.
 */
#include "host/input/xtest_desktop.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "host/input/key_codes.h"

namespace nyro::host::input {
namespace {

// XTEST takes 16-bit coordinates, so 40000 becomes 32767 and -40000 becomes -32768.
std::int16_t clamp16(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(
      v, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// X button numbers: 1 left, 2 middle, 3 right, 8 back, 9 forward; 4 and 5 the vertical wheel
// (up, down), 6 and 7 the horizontal one (left, right).
std::uint8_t x_button(MouseButton b) {
  switch (b) {
    case MouseButton::Left:
      return 1;
    case MouseButton::Right:
      return 3;
    case MouseButton::Middle:
      return 2;
    case MouseButton::Back:
      return 8;
    case MouseButton::Forward:
      return 9;
  }
  return 1;
}

}  // namespace

Result<std::unique_ptr<XTestDesktop>> XTestDesktop::open() {
  auto conn = x11::Connection::open();
  if (!conn) return conn.take_error();
  xcb_connection_t* c = conn->get();
  // A null reply is taken as a server without XTEST; a reply is only checked for and freed.
  auto* version = xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr);
  if (version == nullptr) return fail("the X server has no XTEST extension");
  std::free(version);
  return std::unique_ptr<XTestDesktop>(new XTestDesktop(std::move(*conn)));
}

XTestDesktop::~XTestDesktop() {
  if (!conn_.alive()) return;
  xcb_connection_t* c = conn_.get();
  // A round trip: its reply comes only after the server has processed every request sent before
  // it.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void XTestDesktop::fake(std::uint8_t type, std::uint8_t detail, std::uint32_t root, std::int32_t x,
                        std::int32_t y) {
  if (!conn_.alive()) return;
  xcb_test_fake_input(conn_.get(), type, detail, XCB_CURRENT_TIME, root, clamp16(x), clamp16(y), 0);
}

void XTestDesktop::flush() {
  if (!conn_.alive()) return;
  xcb_flush(conn_.get());
  while (xcb_generic_event_t* e = xcb_poll_for_event(conn_.get())) std::free(e);
}

void XTestDesktop::key(std::uint16_t linux_code, bool down) {
  fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, x_keycode(linux_code), XCB_NONE, 0, 0);
  flush();
}

void XTestDesktop::move_to(std::int32_t x, std::int32_t y) {
  // An absolute move, relative to the root window.
  fake(XCB_MOTION_NOTIFY, 0, conn_.root(), x, y);
  flush();
}

void XTestDesktop::move_by(std::int32_t dx, std::int32_t dy) {
  fake(XCB_MOTION_NOTIFY, 1, XCB_NONE, dx, dy);  // detail 1: relative to where the pointer is
  flush();
}

void XTestDesktop::button(MouseButton b, bool down) {
  fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, x_button(b), XCB_NONE, 0, 0);
  flush();
}

void XTestDesktop::wheel(std::int32_t notches, bool horizontal) {
  // Positive notches scroll up or right (buttons 4 and 7), others down or left (5 and 6). For
  // example, -3 vertical sends three press-release pairs of button 5. Zero sends nothing but still
  // flushes.
  const std::uint8_t b = horizontal ? (notches > 0 ? 7 : 6) : (notches > 0 ? 4 : 5);
  for (std::int32_t i = 0; i < std::abs(notches); ++i) {
    fake(XCB_BUTTON_PRESS, b, XCB_NONE, 0, 0);
    fake(XCB_BUTTON_RELEASE, b, XCB_NONE, 0, 0);
  }
  flush();
}

}  // namespace nyro::host::input
