/*
 * Wraps the X server's RandR extension over XCB. open checks for RandR 1.3 or later and subscribes
 * to screen, output and CRTC change notices on the root window; read takes a snapshot of modes,
 * CRTCs, outputs, size limits and the primary output, tied to one configuration timestamp; apply
 * changes CRTCs and the screen size against such a snapshot under a server grab; next_change waits
 * for the notices that follow. crtc_of_window maps a window to a CRTC of a snapshot, and
 * RandrLayout's lookups search one linearly.
 */
#include "display/randr.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "x11/reply.h"

namespace nyro::display {

namespace {

using x11::Reply;

// The code is the X protocol error code of the reply; the caller still frees `error`.
std::string x_error_text(const char* what, const xcb_generic_error_t* error) {
  return std::string(what) + " (code " + std::to_string(error->error_code) + ")";
}

// Releases the server grab however the layout change ends.
class ServerGrab {
 public:
  // Grabbing the server holds other clients' requests until the grab ends, so they do not see the
  // layout half changed.
  explicit ServerGrab(xcb_connection_t* conn) : conn_(conn) { xcb_grab_server(conn_); }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;
  ~ServerGrab() {
    xcb_ungrab_server(conn_);
    xcb_flush(conn_);
  }

 private:
  xcb_connection_t* conn_;
};

}  // namespace

// Each lookup gives a pointer into the layout's vectors, or null when nothing matches.
const RandrOutput* RandrLayout::output(const std::string& name) const {
  for (const auto& o : outputs)
    if (o.name == name) return &o;
  return nullptr;
}
const RandrOutput* RandrLayout::output(std::uint32_t id) const {
  for (const auto& o : outputs)
    if (o.id == id) return &o;
  return nullptr;
}
const RandrCrtc* RandrLayout::crtc(std::uint32_t id) const {
  for (const auto& c : crtcs)
    if (c.id == id) return &c;
  return nullptr;
}
const RandrMode* RandrLayout::mode(std::uint32_t id) const {
  for (const auto& m : modes)
    if (m.id == id) return &m;
  return nullptr;
}

// Vertical refresh in whole Hz, dots per second over dots per frame: e.g. 148500000 / (2200 ×
// 1125) = 60; interlace halves the lines, so the same numbers give 120, and double scan doubles
// them, giving 30.
std::uint32_t refresh_rate(std::uint32_t dot_clock, std::uint32_t htotal, std::uint32_t vtotal,
                           std::uint32_t mode_flags) {
  double lines = vtotal;
  if (mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) lines *= 2;
  if (mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) lines /= 2;
  // A zero total gives 0 Hz instead of a division by zero.
  if (htotal == 0 || lines <= 0) return 0;
  return static_cast<std::uint32_t>(std::lround(dot_clock / (htotal * lines)));
}

// The extension is checked before any RandR request is sent; the server answers with the version
// it supports, at most the 1.6 asked for, and below 1.3 the current-resources requests that read
// uses do not exist.
Result<Randr> Randr::open() {
  auto conn = x11::Connection::open();
  if (!conn) return conn.take_error();
  Randr randr(std::move(*conn));
  xcb_connection_t* c = randr.conn_.get();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (ext == nullptr || !ext->present) return fail("the X server has no RandR extension");
  Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 6), nullptr));
  if (!version) return fail("the X server did not answer the RandR version query");
  randr.major_ = version->major_version;
  randr.minor_ = version->minor_version;
  if (randr.major_ < 1 || (randr.major_ == 1 && randr.minor_ < 3))
    return fail("the X server's RandR " + std::to_string(randr.major_) + "." +
                std::to_string(randr.minor_) + " is older than 1.3");
  // RandR events are numbered from this base, which drain needs to recognise them.
  randr.first_event_ = ext->first_event;
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_randr_select_input_checked(c, randr.conn_.root(),
                                                          XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                                              XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                                                              XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE));
  if (error != nullptr) {
    std::string text = x_error_text("the X server refused notices of screen changes", error);
    // XCB hands over the error reply, so it is freed once its code is in the text.
    std::free(error);
    return fail(std::move(text));
  }
  return randr;
}

bool Randr::drain() {
  bool change = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(conn_.get())) {
    // The top bit only marks events sent by another client, so it is masked off before comparing
    // types.
    const std::uint8_t type = event->response_type & 0x7f;
    // Every queued event is consumed, RandR or not; the result says whether any was a
    // screen-change or RandR notify event, the latter covering CRTC and output changes.
    change = change || type == first_event_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
             type == first_event_ + XCB_RANDR_NOTIFY;
    std::free(event);
  }
  return change;
}

// True on a change notice, false at the deadline or when the connection breaks; notices already
// queued count at once.
bool Randr::next_change(std::chrono::steady_clock::time_point deadline) {
  using std::chrono::milliseconds;
  xcb_connection_t* c = conn_.get();
  for (;;) {
    if (drain()) return true;
    if (xcb_connection_has_error(c) != 0) return false;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    // Rounded up, so the last look comes after the deadline rather than just before it.
    const auto ms = std::chrono::ceil<milliseconds>(left).count();
    pollfd readable{xcb_get_file_descriptor(c), POLLIN, 0};
    // An interrupted poll goes round again; any other poll failure ends the wait.
    if (::poll(&readable, 1, static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX))) < 0 &&
        errno != EINTR)
      return false;
  }
}

Result<RandrLayout> Randr::read() {
  xcb_connection_t* c = conn_.get();
  (void)drain();
  const xcb_window_t root = conn_.root();
  RandrLayout layout;

  Reply<xcb_randr_get_screen_resources_current_reply_t> res(
      xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, root), nullptr));
  Reply<xcb_randr_get_screen_size_range_reply_t> range(
      xcb_randr_get_screen_size_range_reply(c, xcb_randr_get_screen_size_range(c, root), nullptr));
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
  Reply<xcb_randr_get_output_primary_reply_t> primary(
      xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
  // Any of the four requests failing yields no layout at all.
  if (!res || !range || !geometry || !primary)
    return fail("the X server did not describe its screens");

  layout.min_width = range->min_width;
  layout.min_height = range->min_height;
  layout.max_width = range->max_width;
  layout.max_height = range->max_height;
  layout.primary = primary->output;
  layout.size.width = geometry->width;
  layout.size.height = geometry->height;
  // The size in millimetres is only reported in the old screen information.
  Reply<xcb_randr_get_screen_info_reply_t> info(
      xcb_randr_get_screen_info_reply(c, xcb_randr_get_screen_info(c, root), nullptr));
  if (info) {
    const xcb_randr_screen_size_t* sizes = xcb_randr_get_screen_info_sizes(info.get());
    int count = xcb_randr_get_screen_info_sizes_length(info.get());
    // The current size index is checked against the list before it is used.
    if (info->sizeID < count) {
      layout.size.mm_width = sizes[info->sizeID].mwidth;
      layout.size.mm_height = sizes[info->sizeID].mheight;
    }
  }
  // A zero millimetre value falls back to the core screen's physical size.
  if (layout.size.mm_width == 0 || layout.size.mm_height == 0) {
    layout.size.mm_width = conn_.screen()->width_in_millimeters;
    layout.size.mm_height = conn_.screen()->height_in_millimeters;
  }

  const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res.get());
  const int mode_count = xcb_randr_get_screen_resources_current_modes_length(res.get());
  for (int i = 0; i < mode_count; ++i) {
    const auto& m = modes[i];
    layout.modes.push_back(
        {m.id, m.width, m.height, refresh_rate(m.dot_clock, m.htotal, m.vtotal, m.mode_flags)});
  }

  // Every CRTC and output query below names this configuration timestamp, so they describe the
  // same configuration as the resources.
  const xcb_timestamp_t stamp = res->config_timestamp;
  const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(res.get());
  const int crtc_count = xcb_randr_get_screen_resources_current_crtcs_length(res.get());
  for (int i = 0; i < crtc_count; ++i) {
    Reply<xcb_randr_get_crtc_info_reply_t> ci(
        xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtcs[i], stamp), nullptr));
    if (!ci) return fail("the X server did not describe its CRTCs");
    RandrCrtc crtc{crtcs[i], ci->x, ci->y, ci->width, ci->height, ci->mode, ci->rotation, {}};
    const xcb_randr_output_t* outs = xcb_randr_get_crtc_info_outputs(ci.get());
    crtc.outputs.assign(outs, outs + xcb_randr_get_crtc_info_outputs_length(ci.get()));
    layout.crtcs.push_back(std::move(crtc));
  }

  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
  const int output_count = xcb_randr_get_screen_resources_current_outputs_length(res.get());
  for (int i = 0; i < output_count; ++i) {
    Reply<xcb_randr_get_output_info_reply_t> oi(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, outputs[i], stamp), nullptr));
    if (!oi) return fail("the X server did not describe its outputs");
    RandrOutput output;
    output.id = outputs[i];
    const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(oi.get()));
    output.name.assign(name,
                       static_cast<std::size_t>(xcb_randr_get_output_info_name_length(oi.get())));
    output.connected = oi->connection == XCB_RANDR_CONNECTION_CONNECTED;
    // 0 when the output has no CRTC; `crtcs` lists those it could use and `modes` the mode ids it
    // supports.
    output.crtc = oi->crtc;
    const xcb_randr_crtc_t* possible = xcb_randr_get_output_info_crtcs(oi.get());
    output.crtcs.assign(possible, possible + xcb_randr_get_output_info_crtcs_length(oi.get()));
    const xcb_randr_mode_t* own = xcb_randr_get_output_info_modes(oi.get());
    output.modes.assign(own, own + xcb_randr_get_output_info_modes_length(oi.get()));
    layout.outputs.push_back(std::move(output));
  }
  return layout;
}

// Settings name CRTCs of `now`, and CRTCs not named keep what `now` says; without `size` the
// screen becomes just large enough for every lit CRTC. Under the grab the changed CRTCs go off,
// the size is set, the lit ones come on, then the primary output is set, and a failure in the
// first three steps puts things back as `now` had them.
Status Randr::apply(const RandrLayout& now, const std::vector<CrtcSetting>& settings,
                    std::optional<ScreenSize> size, std::optional<std::uint32_t> primary) {
  xcb_connection_t* c = conn_.get();
  // Where every CRTC ends up, for the new screen size.
  std::uint32_t right = 0, bottom = 0;
  for (const auto& crtc : now.crtcs) {
    const CrtcSetting* wanted = nullptr;
    for (const auto& s : settings)
      if (s.crtc == crtc.id) wanted = &s;
    std::int32_t x = crtc.x, y = crtc.y;
    std::uint32_t w = crtc.width, h = crtc.height, mode = crtc.mode;
    if (wanted != nullptr) {
      mode = wanted->mode;
      x = wanted->x;
      y = wanted->y;
      const RandrMode* m = now.mode(wanted->mode);
      if (mode != 0 && m == nullptr) return fail("the X server does not know that mode");
      if (m != nullptr) {
        // A quarter turn swaps the mode's width and height on the screen; e.g. 1920x1080 rotated
        // by 90 degrees covers 1080x1920.
        const bool sideways = (wanted->rotation &
                               (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270)) != 0;
        w = sideways ? m->height : m->width;
        h = sideways ? m->width : m->height;
      }
    }
    // CRTCs that end up off take no room.
    if (mode == 0) continue;
    if (x < 0 || y < 0) return fail("a screen would sit at a negative position");
    // E.g. two 1920x1080 CRTCs at x 0 and x 1920 give right 3840 and bottom 1080.
    right = std::max(right, static_cast<std::uint32_t>(x) + w);
    bottom = std::max(bottom, static_cast<std::uint32_t>(y) + h);
  }
  ScreenSize target;
  if (size) {
    target = *size;
  } else {
    // The upper bound is raised to the minimum when the reported maximum is below it, since
    // std::clamp needs lo <= hi.
    target.width = std::clamp(right, now.min_width, std::max(now.min_width, now.max_width));
    target.height = std::clamp(bottom, now.min_height, std::max(now.min_height, now.max_height));
    // Keep the dots per millimetre the screen has now.
    auto mm = [](std::uint32_t px, std::uint32_t old_mm, std::uint32_t old_px) -> std::uint32_t {
      // Without an old size to scale from, 96 dots per inch is assumed: 1920 px gives lround(1920
      // × 25.4 / 96) = 508 mm.
      if (old_px == 0 || old_mm == 0)
        return static_cast<std::uint32_t>(std::lround(px * 25.4 / 96));
      // Otherwise the old density carries over: 3840 px on a screen of 1920 px and 508 mm gives
      // 1016 mm.
      return static_cast<std::uint32_t>(std::lround(double(px) * old_mm / old_px));
    };
    target.mm_width = mm(target.width, now.size.mm_width, now.size.width);
    target.mm_height = mm(target.height, now.size.mm_height, now.size.height);
  }
  // Only a size passed in can exceed the maximum here, since a computed one was clamped.
  if (target.width > now.max_width || target.height > now.max_height)
    return fail("the screen cannot grow to " + std::to_string(target.width) + "x" +
                std::to_string(target.height));

  // Fetched afresh for the newest configuration timestamp, which set_crtc_config must name or the
  // server refuses it as stale.
  Reply<xcb_randr_get_screen_resources_current_reply_t> res(
      xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, conn_.root()), nullptr));
  if (!res) return fail("the X server did not describe its screens");
  const xcb_timestamp_t stamp = res->config_timestamp;

  ServerGrab grab(c);
  // A CRTC request can fail as a protocol error or through the status in its reply; both become a
  // failure.
  auto set_crtc = [&](const CrtcSetting& s) -> Status {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_randr_set_crtc_config_reply_t> reply(xcb_randr_set_crtc_config_reply(
        c,
        xcb_randr_set_crtc_config(
            c, s.crtc, XCB_CURRENT_TIME, stamp, static_cast<std::int16_t>(s.x),
            static_cast<std::int16_t>(s.y), s.mode, s.rotation,
            static_cast<std::uint32_t>(s.mode == 0 ? 0 : s.outputs.size()), s.outputs.data()),
        &error));
    if (error != nullptr) {
      Status failed = fail(x_error_text("the X server refused the screen setting", error));
      std::free(error);
      return failed;
    }
    if (!reply) return fail("the X server did not answer the screen setting");
    if (reply->status != XCB_RANDR_SET_CONFIG_SUCCESS)
      return fail("the X server refused the screen setting (code " + std::to_string(reply->status) +
                  ")");
    return {};
  };
  auto set_size = [&](const ScreenSize& wanted) -> Status {
    // Width and height are cut to 16 bits, as the request carries them.
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_randr_set_screen_size_checked(
               c, conn_.root(), static_cast<std::uint16_t>(wanted.width),
               static_cast<std::uint16_t>(wanted.height), wanted.mm_width, wanted.mm_height));
    if (error == nullptr) return {};
    Status failed = fail(x_error_text("the X server refused the screen size", error));
    std::free(error);
    return failed;
  };
  // Every named CRTC is checked before anything is sent, so the dereferences in undo and in the
  // loop below never meet null.
  for (const auto& s : settings)
    if (now.crtc(s.crtc) == nullptr) return fail("the X server does not know that CRTC");
  // A change that fails half-way puts the CRTCs and the screen size back as they were, so no
  // screen is left dark.
  auto undo = [&](Status failed) -> Status {
    // Every named CRTC goes dark first, so the old size fits beneath them whatever the failed step
    // left lit.
    for (const auto& s : settings) {
      const RandrCrtc& old = *now.crtc(s.crtc);
      (void)set_crtc(CrtcSetting{old.id, old.x, old.y, 0, old.rotation, {}});
    }
    // The size is set back only when the target differed from it.
    if (!(target == now.size)) (void)set_size(now.size);
    for (const auto& s : settings) {
      const RandrCrtc& old = *now.crtc(s.crtc);
      // Only CRTCs that were lit come back on, with their old mode, place, rotation and outputs.
      if (old.mode != 0)
        (void)set_crtc(CrtcSetting{old.id, old.x, old.y, old.mode, old.rotation, old.outputs});
    }
    return failed;
  };
  // CRTCs that change are switched off first, so the screen can shrink beneath them.
  for (const auto& s : settings) {
    const RandrCrtc* crtc = now.crtc(s.crtc);
    // A CRTC that is already off needs no switching off.
    if (crtc->mode == 0) continue;
    if (auto off = set_crtc(CrtcSetting{s.crtc, crtc->x, crtc->y, 0, crtc->rotation, {}}); !off)
      return undo(off);
  }
  // Sizing between the two passes lets the screen shrink once the changed CRTCs are dark, and grow
  // before they come back on.
  if (!(target == now.size))
    if (auto sized = set_size(target); !sized) return undo(sized);
  for (const auto& s : settings) {
    // A setting with mode 0 only switches its CRTC off, which the first pass did.
    if (s.mode == 0) continue;
    if (auto on = set_crtc(s); !on) return undo(on);
  }
  if (primary) {
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_randr_set_output_primary_checked(c, conn_.root(), *primary));
    if (error != nullptr) {
      Status failed = fail(x_error_text("the X server refused the main screen", error));
      std::free(error);
      return failed;
    }
  }
  return {};
}

// Adds a mode id to the modes the output lists.
Status Randr::add_output_mode(std::uint32_t output, std::uint32_t mode) {
  xcb_generic_error_t* error =
      xcb_request_check(conn_.get(), xcb_randr_add_output_mode_checked(conn_.get(), output, mode));
  if (error == nullptr) return {};
  Status failed = fail(x_error_text("the X server refused a mode for the output", error));
  std::free(error);
  return failed;
}

// Takes a mode id off the output's list.
Status Randr::delete_output_mode(std::uint32_t output, std::uint32_t mode) {
  xcb_generic_error_t* error = xcb_request_check(
      conn_.get(), xcb_randr_delete_output_mode_checked(conn_.get(), output, mode));
  if (error == nullptr) return {};
  Status failed = fail(x_error_text("the X server kept a mode on the output", error));
  std::free(error);
  return failed;
}

// Picks the lit CRTC that overlaps most of the window in root coordinates; e.g. a 400x300 window
// at x 1800 over 1920-wide CRTCs at x 0 and x 1920 covers 120 × 300 = 36000 and 280 × 300 = 84000
// pixels, so the second wins.
std::optional<std::uint32_t> Randr::crtc_of_window(const RandrLayout& layout,
                                                   std::uint32_t window) {
  xcb_connection_t* c = conn_.get();
  std::int32_t left = 0, top = 0, width = 0, height = 0;
  // Window 0 or the root skips the overlap search, as does a window whose geometry or translation
  // the server did not give.
  if (window != 0 && window != conn_.root()) {
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, conn_.root(), 0, 0), nullptr));
    if (geometry && origin) {
      left = origin->dst_x;
      top = origin->dst_y;
      width = geometry->width;
      height = geometry->height;
    }
  }
  std::optional<std::uint32_t> best;
  std::int64_t best_area = 0;
  // Sums and products are taken in 64 bits; on equal areas the earlier CRTC stays.
  if (width > 0 && height > 0) {
    for (const auto& crtc : layout.crtcs) {
      if (crtc.mode == 0) continue;
      const std::int64_t w =
          std::min<std::int64_t>(left + width, crtc.x + std::int64_t(crtc.width)) -
          std::max<std::int64_t>(left, crtc.x);
      const std::int64_t h =
          std::min<std::int64_t>(top + height, crtc.y + std::int64_t(crtc.height)) -
          std::max<std::int64_t>(top, crtc.y);
      if (w > 0 && h > 0 && w * h > best_area) {
        best_area = w * h;
        best = crtc.id;
      }
    }
  }
  if (best) return best;
  // The desktop, or a window on no screen: the primary output's CRTC, else the first lit one.
  if (const RandrOutput* p = layout.output(layout.primary); p != nullptr && p->crtc != 0)
    return p->crtc;
  // Also reached when the primary output is missing or has no CRTC.
  for (const auto& crtc : layout.crtcs)
    if (crtc.mode != 0) return crtc.id;
  return std::nullopt;
}

}  // namespace nyro::display
