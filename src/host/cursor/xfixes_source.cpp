/*
 * Reads the X pointer through XFIXES. open connects, checks the extension and subscribes to
 * cursor-change notices on the root window. serial drains the queued notices to follow the latest
 * cursor serial without a round trip, and image fetches the current picture with one request.
 */
#include "host/cursor/xfixes_source.h"

#include <xcb/xfixes.h>

#include <cstdlib>

namespace nyro::host::cursor {

Result<std::unique_ptr<XFixesSource>> XFixesSource::open() {
  auto conn = x11::Connection::open();
  if (!conn) return conn.take_error();
  xcb_connection_t* c = conn->get();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (ext == nullptr || ext->present == 0) return fail("the X server has no XFIXES extension");
  auto* version = xcb_xfixes_query_version_reply(
      c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr);
  if (version == nullptr) return fail("the X server's XFIXES extension does not answer");
  // The version query must come before other XFIXES requests; only its success matters, so the
  // reply is freed at once.
  std::free(version);
  xcb_xfixes_select_cursor_input(c, conn->root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  xcb_flush(c);
  return std::unique_ptr<XFixesSource>(new XFixesSource(std::move(*conn), ext->first_event));
}

std::optional<std::uint32_t> XFixesSource::serial() {
  if (!conn_.alive()) return std::nullopt;
  while (xcb_generic_event_t* e = xcb_poll_for_event(conn_.get())) {
    // The high bit of response_type marks events sent by another client, so it is masked off
    // before the comparison with the extension's event base.
    if ((e->response_type & 0x7F) == first_event_ + XCB_XFIXES_CURSOR_NOTIFY) {
      serial_ = reinterpret_cast<xcb_xfixes_cursor_notify_event_t*>(e)->cursor_serial;
    }
    std::free(e);
  }
  if (!serial_) {
    // Nothing told yet: ask once.
    if (auto img = image()) serial_ = img->serial;
  }
  return serial_;
}

std::optional<CursorImage> XFixesSource::image() {
  if (!conn_.alive()) return std::nullopt;
  xcb_connection_t* c = conn_.get();
  auto* reply = xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
  if (reply == nullptr) return std::nullopt;
  CursorImage img;
  img.serial = reply->cursor_serial;
  img.width = reply->width;
  img.height = reply->height;
  img.hot_x = reply->xhot;
  img.hot_y = reply->yhot;
  const int length = xcb_xfixes_get_cursor_image_cursor_image_length(reply);
  const std::size_t want = std::size_t{img.width} * img.height;
  // A reply holding fewer than width times height pixels leaves argb empty, and the image is then
  // refused once the reply has been freed.
  if (length >= 0 && static_cast<std::size_t>(length) >= want) {
    const std::uint32_t* data = xcb_xfixes_get_cursor_image_cursor_image(reply);
    img.argb.assign(data, data + want);
  }
  std::free(reply);
  if (img.argb.size() != want) return std::nullopt;
  return img;
}

}  // namespace nyro::host::cursor
