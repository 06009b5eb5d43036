// Application windows on X11, from the window manager's EWMH properties.
#include <poll.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <string>

#include "apps/app_window.h"
#include "apps/window_filter.h"
#include "core/utf8.h"
#include "x11/connection.h"
#include "x11/reply.h"

namespace nyro::apps {
namespace {

// Only the first value of WM_STATE is read, and it is compared with this constant.
constexpr std::uint32_t kIconicState = 3;  // WM_STATE value of a minimised window

// Ids outside 1 to UINT32_MAX become XCB_WINDOW_NONE, so every later query on them fails instead
// of naming a truncated id; for example, 0x1'0000'0001 does not wrap to window 1.
xcb_window_t as_window(std::int64_t window_id) {
  return window_id > 0 && window_id <= UINT32_MAX ? static_cast<xcb_window_t>(window_id)
                                                  : xcb_window_t{XCB_WINDOW_NONE};
}

bool contains(const std::vector<std::uint32_t>& values, std::uint32_t wanted) {
  for (auto v : values) {
    if (v == wanted) return true;
  }
  return false;
}

// Holds only what callers use: whether the window is mapped and every ancestor is mapped too.
struct Attributes {
  bool viewable = false;
};

// Serves as the existence test for a window: a null handle or a failed attributes request gives
// nothing, and callers stop there.
std::optional<Attributes> attributes(x11::Connection& x, xcb_window_t window) {
  if (window == XCB_WINDOW_NONE) return std::nullopt;
  auto answer = x11::reply(x.get(), xcb_get_window_attributes_reply,
                           xcb_get_window_attributes(x.get(), window));
  if (!answer) return std::nullopt;
  return Attributes{answer->map_state == XCB_MAP_STATE_VIEWABLE};
}

// WM_STATE is checked first; a window that is not iconic there still counts as minimised when
// _NET_WM_STATE lists the hidden state.
bool minimised(x11::Connection& x, xcb_window_t window) {
  auto wm_state = x.atom("WM_STATE");
  auto state = x.property32(window, wm_state, wm_state);
  if (!state.empty() && state[0] == kIconicState) return true;
  auto net_state = x.property32(window, x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
  return contains(net_state, x.atom("_NET_WM_STATE_HIDDEN"));
}

// Returns 0 when the window does not set _NET_WM_PID. The value comes from the window's own
// client.
std::int64_t pid_of(x11::Connection& x, xcb_window_t window) {
  auto pid = x.property32(window, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
  return pid.empty() ? 0 : static_cast<std::int64_t>(pid[0]);
}

// The /proc/<pid>/exe link is unreadable when the process has gone or belongs to another user, and
// that case gives an empty name.
std::string exe_of_pid(std::int64_t pid) {
  if (pid <= 0) return {};
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::array<char, 4096> path{};
  // readlink writes no terminating NUL and returns the byte count. One byte is held back from the
  // buffer, so a longer path comes back cut short.
  const ssize_t n = readlink(link.c_str(), path.data(), path.size() - 1);
  if (n <= 0) return {};
  std::string full = utf8::lossy(std::string_view(path.data(), static_cast<std::size_t>(n)));
  const auto slash = full.rfind('/');
  // Only the last path component is kept: "/usr/bin/editor" gives "editor".
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

// The UTF-8 _NET_WM_NAME is preferred. When it is missing or empty, the Latin-1 WM_NAME is
// converted instead.
std::string title_of(x11::Connection& x, xcb_window_t window) {
  if (auto name = x.property_bytes(window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"))) {
    if (!name->empty()) return utf8::lossy(*name);
  }
  if (auto name = x.property_bytes(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)) {
    return utf8::from_latin1(*name);
  }
  return {};
}

// Panels, docks, menus and the like: windows a user would not pick to share.
bool tool_window(x11::Connection& x, xcb_window_t window) {
  // A skip-taskbar window is a tool window whatever type it names.
  auto state = x.property32(window, x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
  if (contains(state, x.atom("_NET_WM_STATE_SKIP_TASKBAR"))) return true;
  auto types = x.property32(window, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
  // A window that names no type is treated as a normal window.
  if (types.empty()) return false;
  // The first type the window names is the one the window manager uses.
  return types[0] != x.atom("_NET_WM_WINDOW_TYPE_NORMAL") &&
         types[0] != x.atom("_NET_WM_WINDOW_TYPE_DIALOG");
}

// The desktop's own window or a dock (panel), by the first type the window names.
bool desktop_window(x11::Connection& x, xcb_window_t window) {
  auto types = x.property32(window, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
  return !types.empty() && (types[0] == x.atom("_NET_WM_WINDOW_TYPE_DESKTOP") ||
                            types[0] == x.atom("_NET_WM_WINDOW_TYPE_DOCK"));
}

// A transient window is one whose WM_TRANSIENT_FOR names a window other than none.
bool owned(x11::Connection& x, xcb_window_t window) {
  auto owner = x.property32(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
  return !owner.empty() && owner[0] != XCB_WINDOW_NONE;
}

// Hidden and minimised windows give nothing before any geometry is asked for.
std::optional<Rect> client_rect_on(x11::Connection& x, xcb_window_t window) {
  auto attrs = attributes(x, window);
  if (!attrs || !attrs->viewable || minimised(x, window)) return std::nullopt;
  auto geometry = x11::reply(x.get(), xcb_get_geometry_reply, xcb_get_geometry(x.get(), window));
  if (!geometry) return std::nullopt;
  // The width and height in the reply are unsigned 16-bit values, and a zero-sized window gives
  // nothing.
  const std::int32_t width = geometry->width, height = geometry->height;
  if (width <= 0 || height <= 0) return std::nullopt;
  // The geometry reply is relative to the parent, which a window manager may reparent into a
  // frame. Translating the client's (0,0) to the root gives desktop coordinates: an 800 x 600
  // client at root (100, 50) gives {100, 50, 900, 650}.
  auto origin = x11::reply(x.get(), xcb_translate_coordinates_reply,
                           xcb_translate_coordinates(x.get(), window, x.root(), 0, 0));
  if (!origin) return std::nullopt;
  const std::int32_t left = origin->dst_x, top = origin->dst_y;
  return Rect{left, top, left + width, top + height};
}

// Gathers every fact about the window on one connection and then leaves the decision to accept()
// in window_filter.
std::optional<AppWindow> describe_on(x11::Connection& x, xcb_window_t window) {
  auto attrs = attributes(x, window);
  if (!attrs) return std::nullopt;
  WindowFacts facts;
  facts.window_id = window;
  facts.minimised = minimised(x, window);
  // A minimised window is unmapped yet still counts as visible, so it can be listed.
  facts.visible = attrs->viewable || facts.minimised;
  facts.owned = owned(x, window);
  facts.tool = tool_window(x, window);
  facts.desktop = desktop_window(x, window);
  facts.title = title_of(x, window);
  facts.pid = pid_of(x, window);
  facts.exe = exe_of_pid(facts.pid);
  // A minimised window keeps no client rectangle, and accept() then lists it at 0 x 0.
  if (!facts.minimised) facts.client = client_rect_on(x, window);
  return accept(facts, getpid());
}

// Top-level client windows, front to back.
std::vector<xcb_window_t> clients(x11::Connection& x) {
  auto stacking = x.property32(x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
  if (stacking.empty()) {
    // This list is used when the window manager publishes no stacking list.
    stacking = x.property32(x.root(), x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
  }
  // The window manager lists them bottom to top.
  return std::vector<xcb_window_t>(stacking.rbegin(), stacking.rend());
}

// The X server's current time, learnt from the notice of a property change on a window of our
// own. Window managers refuse focus requests that carry no time.
xcb_timestamp_t server_time(x11::Connection& x) {
  // The probe is an input-only 1 x 1 window off screen. It selects property-change events so that
  // the change below reports back a server timestamp.
  const xcb_window_t probe = xcb_generate_id(x.get());
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, probe, x.root(), -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  // A zero-length append still changes the property and makes the server send a PropertyNotify
  // with its time.
  xcb_change_property(x.get(), XCB_PROP_MODE_APPEND, probe, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                      "");
  xcb_flush(x.get());
  xcb_timestamp_t time = XCB_CURRENT_TIME;
  // At most 50 rounds, each waiting up to 10 ms when no event is queued. The result stays
  // XCB_CURRENT_TIME if no notice comes.
  for (int tries = 0; tries < 50 && time == XCB_CURRENT_TIME; ++tries) {
    const x11::Reply<xcb_generic_event_t> event(xcb_poll_for_event(x.get()));
    if (!event) {
      pollfd fd{xcb_get_file_descriptor(x.get()), POLLIN, 0};
      // A poll error or a lost connection ends the wait early.
      if (poll(&fd, 1, 10) < 0 || !x.alive()) break;
      continue;
    }
    // The top bit of response_type marks events sent by clients, so it is masked off before the
    // type is compared.
    if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
      time = reinterpret_cast<xcb_property_notify_event_t*>(event.get())->time;
    }
  }
  // The probe is destroyed whether or not a time was learnt.
  xcb_destroy_window(x.get(), probe);
  return time;
}

}  // namespace

// Uses one connection for the whole listing. When no display can be opened, the list is empty.
std::vector<AppWindow> list() {
  std::vector<AppWindow> windows;
  auto x = x11::Connection::open();
  if (!x) return windows;
  // clients() yields windows front to back, and the rejected ones are dropped, so the list keeps
  // that order.
  for (xcb_window_t w : clients(*x)) {
    if (auto window = describe_on(*x, w)) windows.push_back(std::move(*window));
  }
  return windows;
}

std::optional<AppWindow> describe_window(std::int64_t window_id) {
  auto x = x11::Connection::open();
  if (!x) return std::nullopt;
  return describe_on(*x, as_window(window_id));
}

std::optional<AppWindow> describe(std::int64_t window_id) {
  // A zero handle is answered without connecting to the display.
  if (window_id == 0) return std::nullopt;
  return describe_window(window_id);
}

std::string exe_of(std::int64_t window_id) {
  auto x = x11::Connection::open();
  // The window must still exist before its process id is read.
  if (!x || !attributes(*x, as_window(window_id))) return {};
  return exe_of_pid(pid_of(*x, as_window(window_id)));
}

std::optional<Rect> client_rect(std::int64_t window_id) {
  auto x = x11::Connection::open();
  if (!x) return std::nullopt;
  return client_rect_on(*x, as_window(window_id));
}

// Only windows that pass the listing rules can match.
std::optional<AppWindow> find_by_exe(const std::string& name) { return best_match(list(), name); }

bool is_window(std::int64_t window_id) {
  auto x = x11::Connection::open();
  return x && attributes(*x, as_window(window_id)).has_value();
}

bool is_minimised(std::int64_t window_id) {
  auto x = x11::Connection::open();
  // A window that does not exist counts as not minimised.
  return x && attributes(*x, as_window(window_id)) && minimised(*x, as_window(window_id));
}

void bring_to_front(std::int64_t window_id) {
  auto x = x11::Connection::open();
  if (!x || !attributes(*x, as_window(window_id))) return;
  // A minimised window is asked back first, as a program maps its own window again.
  if (minimised(*x, as_window(window_id))) xcb_map_window(x->get(), as_window(window_id));
  // Then a pager-style activation request: window managers restore a minimised window, raise it
  // and give it the focus.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = as_window(window_id);
  event.type = x->atom("_NET_ACTIVE_WINDOW");
  event.data.data32[0] = 2;  // source: a pager or similar tool
  event.data.data32[1] = server_time(*x);
  // The third field of the request names the requester's currently active window; none is given
  // here.
  event.data.data32[2] = XCB_WINDOW_NONE;
  // The request goes to the root with substructure masks, where the window manager listens for it;
  // propagate is 0.
  xcb_send_event(x->get(), 0, x->root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(x->get());
}

}  // namespace nyro::apps
