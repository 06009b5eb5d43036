#include "clip/x11_backend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "x11/connection.h"
#include "x11/reply.h"

// XCB rather than Xlib: each connection stands alone and errors come back per request, whereas
// Xlib's error handler is process-wide and its default ends the process when a requestor's
// window disappears while we answer it.

namespace nyro::clip {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a reader waits for the owner's answer, and for each piece of a piecewise transfer.
constexpr auto kAnswerWait = 1000ms;
// How long a writer waits for the clipboard thread to take the selection.
constexpr auto kWriteWait = 3000ms;
// Largest text a reader takes in; nothing this large is ever reported.
constexpr std::size_t kMaxReadBytes = std::size_t{16} << 20;

using x11::Reply;

struct Atoms {
  xcb_atom_t clipboard = XCB_NONE;
  xcb_atom_t targets = XCB_NONE;
  xcb_atom_t utf8 = XCB_NONE;
  xcb_atom_t incr = XCB_NONE;
  xcb_atom_t transfer = XCB_NONE;    // property a reader receives the text in
  xcb_atom_t time_probe = XCB_NONE;  // property the writer touches to learn the server time
  xcb_atom_t plain_utf8 = XCB_NONE;  // "text/plain;charset=utf-8", offered by some programs
};

std::optional<Atoms> intern_atoms(xcb_connection_t* c) {
  const char* names[] = {"CLIPBOARD",
                         "TARGETS",
                         "UTF8_STRING",
                         "INCR",
                         "NYRO_CLIP",
                         "NYRO_TIME",
                         "text/plain;charset=utf-8"};
  constexpr int kCount = 7;
  xcb_intern_atom_cookie_t cookies[kCount];
  for (int i = 0; i < kCount; ++i) {
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
  }
  xcb_atom_t found[kCount];
  bool ok = true;
  for (int i = 0; i < kCount; ++i) {
    const auto r = x11::reply(c, xcb_intern_atom_reply, cookies[i]);
    found[i] = r ? r->atom : XCB_NONE;
    ok = ok && found[i] != XCB_NONE;
  }
  if (!ok) return std::nullopt;
  return Atoms{found[0], found[1], found[2], found[3], found[4], found[5], found[6]};
}

// A hidden window (never mapped) that reports changes of its own properties.
xcb_window_t make_window(const x11::Connection& conn) {
  xcb_screen_t* screen = conn.screen();
  if (!screen) return XCB_NONE;
  xcb_connection_t* c = conn.get();
  xcb_window_t window = xcb_generate_id(c);
  std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  auto cookie = xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1,
                                          0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                          XCB_CW_EVENT_MASK, &events);
  if (Reply<xcb_generic_error_t> error{xcb_request_check(c, cookie)}) return XCB_NONE;
  return window;
}

// The next event, waiting until the deadline at most.
Reply<xcb_generic_event_t> next_event(xcb_connection_t* c, Clock::time_point deadline) {
  for (;;) {
    if (xcb_generic_event_t* event = xcb_poll_for_event(c))
      return Reply<xcb_generic_event_t>(event);
    if (xcb_connection_has_error(c)) return nullptr;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return nullptr;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()) + 1);
  }
}

struct Property {
  xcb_atom_t type = XCB_NONE;
  std::string bytes;
};

// Reads a property of the window whole and deletes it (the deletion is what asks the owner of a
// piecewise transfer for the next piece).
std::optional<Property> take_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
  auto cookie = xcb_get_property(c, 1, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                 static_cast<std::uint32_t>(kMaxReadBytes / 4));
  Reply<xcb_get_property_reply_t> r = x11::reply(c, xcb_get_property_reply, cookie);
  if (!r) return std::nullopt;
  if (r->bytes_after > 0) {  // too large: the server kept it, so drop it ourselves
    xcb_delete_property(c, window, name);
    xcb_flush(c);
    return std::nullopt;
  }
  Property p;
  p.type = r->type;
  int length = xcb_get_property_value_length(r.get());
  p.bytes.assign(static_cast<const char*>(xcb_get_property_value(r.get())),
                 static_cast<std::size_t>(length > 0 ? length : 0));
  return p;
}

// The pieces of a piecewise (INCR) transfer, up to the empty piece that ends it.
std::optional<Property> take_pieces(xcb_connection_t* c, const Atoms& atoms, xcb_window_t window) {
  Property whole;
  for (;;) {
    auto deadline = Clock::now() + kAnswerWait;
    for (;;) {
      auto event = next_event(c, deadline);
      if (!event) return std::nullopt;
      if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
      if (notify->window == window && notify->atom == atoms.transfer &&
          notify->state == XCB_PROPERTY_NEW_VALUE) {
        break;
      }
    }
    auto piece = take_property(c, window, atoms.transfer);
    if (!piece) return std::nullopt;
    if (piece->bytes.empty()) return whole;
    whole.type = piece->type;
    whole.bytes += piece->bytes;
    if (whole.bytes.size() > kMaxReadBytes) return std::nullopt;
  }
}

// Asks the clipboard's owner for its content as `target`; none when it refuses or never answers.
std::optional<Property> convert(xcb_connection_t* c, const Atoms& atoms, xcb_window_t window,
                                xcb_atom_t target) {
  xcb_delete_property(c, window, atoms.transfer);
  xcb_convert_selection(c, window, atoms.clipboard, target, atoms.transfer, XCB_CURRENT_TIME);
  xcb_flush(c);
  auto deadline = Clock::now() + kAnswerWait;
  for (;;) {
    auto event = next_event(c, deadline);
    if (!event) return std::nullopt;
    if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
    auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
    // A late answer to an earlier request (another target) is not this one's.
    if (notify->requestor != window || notify->selection != atoms.clipboard ||
        notify->target != target) {
      continue;
    }
    if (notify->property == XCB_NONE) return std::nullopt;
    auto p = take_property(c, window, notify->property);
    if (!p || p->type != atoms.incr) return p;
    return take_pieces(c, atoms, window);
  }
}

// Text bytes as UTF-8, cut at the first zero byte; none when the answer is not of a text type.
// The owner can change between asking for its targets and asking for the text, and some owners
// answer any request with what they hold (an image, say) under its own type.
std::optional<std::string> as_text(const Atoms& atoms, const Property& p) {
  std::string_view bytes = p.bytes;
  bytes = bytes.substr(0, bytes.find('\0'));
  if (p.type == XCB_ATOM_STRING) return utf8::from_latin1(bytes);
  if (p.type == atoms.utf8 || p.type == atoms.plain_utf8) return utf8::lossy(bytes);
  return std::nullopt;
}

}  // namespace

struct X11Backend::WriteRequest {
  std::string text;
  std::promise<bool> done;
  // A writer that gave up waiting must not see its text land on the clipboard afterwards:
  // whichever side comes first, the clipboard thread taking the request or the writer giving
  // up, decides.
  std::mutex mu;
  bool taken = false;
  bool abandoned = false;
};

struct X11Backend::Reader {
  x11::Connection conn;
  Atoms atoms;
  xcb_window_t window = XCB_NONE;
};

struct X11Backend::Owner {
  explicit Owner(X11Backend& of) : backend(of) {}

  X11Backend& backend;
  x11::Connection conn;
  Atoms atoms;
  xcb_window_t window = XCB_NONE;
  std::uint8_t xfixes_event = 0;  // first event code of XFixes; 0 without it
  std::size_t max_property = 0;   // largest property one request can set, in bytes
  int wake = -1;                  // eventfd that wakes the thread for new requests

  std::mutex mu;  // guards the three below
  std::deque<std::shared_ptr<WriteRequest>> requests;
  bool stop = false;
  bool dead = false;

  // Used by the clipboard thread only.
  std::deque<std::shared_ptr<WriteRequest>> awaiting_time;
  xcb_timestamp_t owned_since = 0;

  ~Owner() {
    if (wake >= 0) close(wake);
  }

  // The steps of the clipboard thread, each run on it alone.

  // Starts the writes asked for since the last look; false once the thread is to stop.
  bool begin_new_writes();
  // Ownership needs a real server time, which a change of our own property reports.
  void begin_write(std::shared_ptr<WriteRequest> request);
  // Takes the selection for the request's text at the server time `time`, unless its writer
  // gave up, and tells the writer whether it worked.
  void finish_write(WriteRequest& request, xcb_timestamp_t time);
  // Sends what is waiting and handles every event that came in.
  void handle_waiting_events();
  void handle(const xcb_generic_event_t& event);
  // Answers another program's request for the selection we own.
  void serve(const xcb_selection_request_event_t& r);
  // Sleeps until the server sends something or a writer wakes the thread.
  void wait_for_work();
  // The connection is gone (or we are stopping): nothing is served any more, and every write
  // still waiting fails.
  void close_down();
};

bool X11Backend::Owner::begin_new_writes() {
  std::deque<std::shared_ptr<WriteRequest>> fresh;
  {
    std::lock_guard lock(mu);
    if (stop) return false;
    fresh.swap(requests);
  }
  for (auto& request : fresh) begin_write(std::move(request));
  return true;
}

void X11Backend::Owner::begin_write(std::shared_ptr<WriteRequest> request) {
  xcb_change_property(conn.get(), XCB_PROP_MODE_APPEND, window, atoms.time_probe, XCB_ATOM_INTEGER,
                      8, 0, nullptr);
  awaiting_time.push_back(std::move(request));
}

void X11Backend::Owner::finish_write(WriteRequest& request, xcb_timestamp_t time) {
  xcb_connection_t* c = conn.get();
  {
    std::lock_guard lock(request.mu);
    if (request.abandoned) {
      request.done.set_value(false);
      return;
    }
    request.taken = true;
  }
  {
    std::lock_guard lock(backend.served_mu_);
    backend.served_ = request.text;
  }
  xcb_set_selection_owner(c, window, atoms.clipboard, time);
  const auto owner =
      x11::reply(c, xcb_get_selection_owner_reply, xcb_get_selection_owner(c, atoms.clipboard));
  bool ok = owner && owner->owner == window;
  if (ok) {
    owned_since = time;
  } else {
    std::lock_guard lock(backend.served_mu_);
    backend.served_.reset();
  }
  request.done.set_value(ok);
}

void X11Backend::Owner::handle_waiting_events() {
  xcb_connection_t* c = conn.get();
  // Writing can read waiting events into the queue, where poll would not see them: the queue
  // is drained only after the last flush.
  for (;;) {
    xcb_flush(c);
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (!event) break;
    handle(*event);
    std::free(event);
  }
}

void X11Backend::Owner::handle(const xcb_generic_event_t& event) {
  std::uint8_t type = event.response_type & 0x7f;
  if (type == XCB_PROPERTY_NOTIFY) {
    const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (p.window == window && p.atom == atoms.time_probe && p.state == XCB_PROPERTY_NEW_VALUE &&
        !awaiting_time.empty()) {
      auto request = std::move(awaiting_time.front());
      awaiting_time.pop_front();
      finish_write(*request, p.time);
    }
  } else if (type == XCB_SELECTION_REQUEST) {
    serve(reinterpret_cast<const xcb_selection_request_event_t&>(event));
  } else if (type == XCB_SELECTION_CLEAR) {
    const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
    // A clear older than our latest ownership is stale.
    if (clear.selection == atoms.clipboard && clear.time >= owned_since) {
      std::lock_guard lock(backend.served_mu_);
      backend.served_.reset();
    }
  } else if (xfixes_event != 0 && type == xfixes_event + XCB_XFIXES_SELECTION_NOTIFY) {
    if (backend.watching_) backend.notices_.send(true);
  }
  // Anything else, errors included (a requestor's window that went away), is of no concern.
}

void X11Backend::Owner::serve(const xcb_selection_request_event_t& r) {
  xcb_connection_t* c = conn.get();
  xcb_atom_t property = r.property == XCB_NONE ? r.target : r.property;
  std::optional<std::string> text;
  {
    std::lock_guard lock(backend.served_mu_);
    text = backend.served_;
  }
  bool current = r.owner == window && r.selection == atoms.clipboard && text &&
                 (r.time == XCB_CURRENT_TIME || r.time >= owned_since);
  bool answered = false;
  if (current && r.target == atoms.targets) {
    xcb_atom_t offered[] = {atoms.targets, atoms.utf8, XCB_ATOM_STRING};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32, 3,
                        offered);
    answered = true;
  } else if (current && (r.target == atoms.utf8 || r.target == XCB_ATOM_STRING)) {
    std::string data = r.target == atoms.utf8 ? *text : utf8::to_latin1(*text);
    // Texts are small enough for one request; a server that cannot take that is refused
    // rather than served piecewise.
    if (data.size() + 64 <= max_property) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, r.target, 8,
                          static_cast<std::uint32_t>(data.size()), data.data());
      answered = true;
    }
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = r.time;
  notify.requestor = r.requestor;
  notify.selection = r.selection;
  notify.target = r.target;
  notify.property = answered ? property : XCB_NONE;
  char event[32] = {};  // events on the wire are always 32 bytes
  std::memcpy(event, &notify, sizeof notify);
  xcb_send_event(c, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, event);
}

void X11Backend::Owner::wait_for_work() {
  pollfd fds[2] = {{xcb_get_file_descriptor(conn.get()), POLLIN, 0}, {wake, POLLIN, 0}};
  poll(fds, 2, -1);
  if (fds[1].revents & POLLIN) {
    std::uint64_t count;
    (void)!::read(wake, &count, sizeof count);
  }
}

void X11Backend::Owner::close_down() {
  backend.window_ = 0;
  {
    std::lock_guard lock(backend.served_mu_);
    backend.served_.reset();
  }
  std::lock_guard lock(mu);
  dead = true;
  for (auto& request : requests) request->done.set_value(false);
  for (auto& request : awaiting_time) request->done.set_value(false);
  requests.clear();
  awaiting_time.clear();
}

X11Backend::X11Backend() = default;

X11Backend::~X11Backend() {
  if (owner_) {
    {
      std::lock_guard lock(owner_->mu);
      owner_->stop = true;
    }
    std::uint64_t one = 1;
    (void)!::write(owner_->wake, &one, sizeof one);
  }
  if (owner_thread_.joinable()) owner_thread_.join();
  notices_.close();
  if (notice_thread_.joinable()) notice_thread_.join();
}

bool X11Backend::ensure_started() {
  std::lock_guard lock(start_mu_);
  if (owner_) return true;
  auto o = std::make_unique<Owner>(*this);
  auto opened = x11::Connection::open();
  if (!opened) return false;
  o->conn = std::move(*opened);
  xcb_connection_t* c = o->conn.get();
  auto atoms = intern_atoms(c);
  if (!atoms) return false;
  o->atoms = *atoms;
  o->window = make_window(o->conn);
  if (o->window == XCB_NONE) return false;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (ext && ext->present) {
    const auto version =
        x11::reply(c, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c, 5, 0));
    if (version) {
      o->xfixes_event = ext->first_event;
      xcb_xfixes_select_selection_input(
          c, o->window, o->atoms.clipboard,
          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
  }
  o->max_property = std::size_t{xcb_get_maximum_request_length(c)} * 4;
  o->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (o->wake < 0) return false;
  xcb_flush(c);
  window_ = o->window;
  owner_ = std::move(o);
  owner_thread_ = std::thread([this] { run_owner(); });
  return true;
}

void X11Backend::watch(std::function<void()> on_change) {
  {
    std::lock_guard lock(start_mu_);
    on_change_ = std::move(on_change);
  }
  if (watching_.exchange(true)) return;
  // Without a display there are simply no notices.
  ensure_started();
  notice_thread_ = std::thread([this] { run_notices(); });
}

void X11Backend::run_notices() {
  while (notices_.recv()) {
    std::function<void()> on_change;
    {
      std::lock_guard lock(start_mu_);
      on_change = on_change_;
    }
    if (on_change) on_change();
  }
}

std::optional<std::string> X11Backend::read() {
  std::lock_guard lock(reader_mu_);
  // One lasting connection: besides saving the set-up, it keeps a server that has no other
  // client from resetting (and refusing connections for a moment) after every read.
  if (!reader_ || !reader_->conn.alive()) {
    reader_.reset();
    auto fresh = std::make_unique<Reader>();
    auto opened = x11::Connection::open();
    if (!opened) return std::nullopt;
    fresh->conn = std::move(*opened);
    auto atoms = intern_atoms(fresh->conn.get());
    if (!atoms) return std::nullopt;
    fresh->atoms = *atoms;
    fresh->window = make_window(fresh->conn);
    if (fresh->window == XCB_NONE) return std::nullopt;
    reader_ = std::move(fresh);
  }
  xcb_connection_t* c = reader_->conn.get();
  const Atoms& atoms = reader_->atoms;
  // Answers to an earlier read that gave up waiting must not pass for this one's.
  while (Reply<xcb_generic_event_t> stale{xcb_poll_for_event(c)}) {
  }
  const auto owner =
      x11::reply(c, xcb_get_selection_owner_reply, xcb_get_selection_owner(c, atoms.clipboard));
  if (!owner || owner->owner == XCB_NONE) return std::nullopt;
  if (owner->owner == window_.load()) {
    // Our own clipboard thread is the owner: asking it would only wait on ourselves.
    std::lock_guard served_lock(served_mu_);
    return served_;
  }
  xcb_window_t window = reader_->window;
  auto text_as = [&](xcb_atom_t target) -> std::optional<std::string> {
    auto p = convert(c, atoms, window, target);
    if (!p) return std::nullopt;
    return as_text(atoms, *p);
  };
  if (auto offered = convert(c, atoms, window, atoms.targets);
      offered && offered->type == XCB_ATOM_ATOM) {
    // Ask only for a text form the owner offers: some owners answer any request with what they
    // hold, an image say.
    std::vector<xcb_atom_t> targets(offered->bytes.size() / sizeof(xcb_atom_t));
    std::memcpy(targets.data(), offered->bytes.data(), targets.size() * sizeof(xcb_atom_t));
    auto offers = [&](xcb_atom_t a) {
      return std::find(targets.begin(), targets.end(), a) != targets.end();
    };
    for (xcb_atom_t wanted : {atoms.utf8, atoms.plain_utf8, xcb_atom_t{XCB_ATOM_STRING}}) {
      if (offers(wanted)) return text_as(wanted);
    }
    return std::nullopt;
  }
  // An owner that lists nothing: ask for text outright.
  if (auto text = text_as(atoms.utf8)) return text;
  return text_as(XCB_ATOM_STRING);
}

bool X11Backend::write(const std::string& text) {
  if (!ensure_started()) return false;
  auto request = std::make_shared<WriteRequest>();
  request->text = text;
  auto done = request->done.get_future();
  {
    std::lock_guard lock(owner_->mu);
    if (owner_->dead) return false;
    owner_->requests.push_back(request);
  }
  std::uint64_t one = 1;
  (void)!::write(owner_->wake, &one, sizeof one);
  if (done.wait_for(kWriteWait) != std::future_status::ready) {
    std::lock_guard lock(request->mu);
    if (!request->taken) {
      request->abandoned = true;
      return false;
    }
    // Already under way: its outcome follows after one more round trip at most.
  }
  return done.get();
}

void X11Backend::run_owner() {
  Owner& o = *owner_;
  while (o.begin_new_writes()) {
    o.handle_waiting_events();
    if (xcb_connection_has_error(o.conn.get())) break;
    o.wait_for_work();
  }
  o.close_down();
}

}  // namespace nyro::clip
