#include "host/stream/x11_capture.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "host/stream/damage_bands.h"
#include "x11/connection.h"
#include "x11/reply.h"

namespace nyro::host::stream {
namespace {

// One System V shared-memory segment, attached to this process.
struct Segment {
  int id = -1;
  std::uint8_t* data = nullptr;
  std::size_t size = 0;

  Segment() = default;
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;
  ~Segment() {
    if (data != nullptr) shmdt(data);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
};

// Bands taller than a quarter of the output are cut into pieces of that height (on even rows,
// where chroma row pairs start), so that the first rows are in early.
constexpr std::int32_t kReadPieces = 4;

std::vector<RowBand> read_pieces(const std::vector<RowBand>& bands, std::int32_t height) {
  const std::int32_t piece = std::max<std::int32_t>(2, (height / kReadPieces + 1) & ~1);
  std::vector<RowBand> pieces;
  for (const RowBand& band : bands) {
    std::int32_t first = band.first;
    while (band.last - first > piece) {
      const std::int32_t cut = (first + piece) & ~1;
      pieces.push_back({first, cut});
      first = cut;
    }
    pieces.push_back({first, band.last});
  }
  return pieces;
}

std::string x_error_text(const char* what, const xcb_generic_error_t* error) {
  return std::string(what) + " failed (X error " + std::to_string(error->error_code) + ")";
}

class X11Capture final : public ScreenCapture {
 public:
  static Result<std::unique_ptr<ScreenCapture>> open(const CaptureWish& wish) {
    auto x = x11::Connection::open();
    if (!x) return x.take_error();
    std::unique_ptr<X11Capture> capture(new X11Capture(std::move(*x)));
    if (auto ok = capture->prepare(wish); !ok) return ok.take_error();
    return std::unique_ptr<ScreenCapture>(std::move(capture));
  }

  ~X11Capture() override {
    if (x_.alive()) {
      if (damage_ != 0) xcb_damage_destroy(x_.get(), damage_);
      if (damaged_ != 0) xcb_xfixes_destroy_region(x_.get(), damaged_);
      if (parts_ != 0) xcb_xfixes_destroy_region(x_.get(), parts_);
      if (shm_seg_ != 0) xcb_shm_detach(x_.get(), shm_seg_);
      xcb_flush(x_.get());
    }
  }

  Rect output() const override { return output_; }

  Result<bool> wait_for_change(std::chrono::microseconds timeout) override {
    bool changed = drain_events();
    if (!changed && timeout.count() > 0) {
      pollfd fd{xcb_get_file_descriptor(x_.get()), POLLIN, 0};
      const timespec wait{static_cast<time_t>(timeout.count() / 1'000'000),
                          static_cast<long>(timeout.count() % 1'000'000) * 1000};
      if (ppoll(&fd, 1, &wait, nullptr) < 0 && errno != EINTR) {
        return fail(std::string("waiting for the display failed: ") + std::strerror(errno));
      }
      changed = drain_events();
    }
    if (!x_.alive()) return fail("the connection to the X display was lost");
    return changed;
  }

  // Reads the rows the screen changed in since the last grab (all of them at the first grab): the
  // picture lives on, so an unchanged row needs no copy. Each band of rows lands at its own
  // place in the shared memory, whose rows are the output's rows. Tall bands are read in pieces,
  // all asked for at once: the server answers each as it finishes it, so the rows of one piece
  // can be used while it copies the next.
  Status grab(GrabListener* listener) override {
    // The reports that came are taken in, and then all damage the server holds, also damage
    // whose report is still on its way: a change drawn before the grab is read by this grab.
    if (!drain_events()) take_damage();
    std::vector<RowBand> bands;
    // Damage reported over every row of the output (a game, a video, a window moved): every row
    // is read, without fetching the region.
    if (whole_next_ || covers_output(damaged_box_)) {
      xcb_xfixes_set_region(x_.get(), damaged_, 0, nullptr);
      bands.push_back({0, output_.height()});
    } else {
      auto changed = damaged_rows();
      if (!changed) return changed.take_error();
      bands = std::move(*changed);
    }
    bands = read_pieces(bands, output_.height());
    // Every request first, then every answer: one round trip for all bands.
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    const auto stride = static_cast<std::uint32_t>(output_.width()) * 4;
    for (const RowBand& band : bands) {
      cookies.push_back(xcb_shm_get_image(
          x_.get(), x_.root(), static_cast<std::int16_t>(output_.left),
          static_cast<std::int16_t>(output_.top + band.first),
          static_cast<std::uint16_t>(output_.width()),
          static_cast<std::uint16_t>(band.last - band.first), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
          shm_seg_, stride * static_cast<std::uint32_t>(band.first)));
    }
    if (listener != nullptr) {
      xcb_flush(x_.get());  // the server starts on them while the listener gets ready
      listener->reading(bands);
    }
    Status result;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
      x11::Reply<xcb_generic_error_t> error;
      if (!x11::reply(x_.get(), xcb_shm_get_image_reply, cookies[i], &error)) {
        if (result) {
          result = fail(error ? x_error_text("reading the screen", error.get())
                              : std::string("the connection to the X display was lost"));
        }
      } else if (result && listener != nullptr) {
        // Rows up to the next band are final: this band is in, and the rows between were not read.
        listener->final_up_to(i + 1 < bands.size() ? bands[i + 1].first : output_.height());
      }
    }
    damaged_box_ = Rect{};
    if (result) {
      whole_next_ = false;
      grabbed_ = std::move(bands);
      read_up_to_ = last_taken_;
    } else {
      // Some bands may have been read and the damage they came from is spent: the next grab
      // reads every row, so neither the picture nor what is converted from it keeps old rows.
      whole_next_ = true;
      grabbed_ = {{0, output_.height()}};
    }
    return result;
  }

  std::vector<RowBand> grabbed_rows() const override { return grabbed_; }

  const picture::Picture& picture() const override { return picture_; }

  std::vector<Monitor> monitors() override {
    xcb_screen_t* screen = x_.screen();
    const std::vector<Monitor> whole = {
        {Rect{0, 0, screen->width_in_pixels, screen->height_in_pixels}, true}};
    if (!randr_) return whole;
    auto answer = x11::reply(x_.get(), xcb_randr_get_monitors_reply,
                             xcb_randr_get_monitors(x_.get(), x_.root(), 1));
    if (!answer) return whole;
    std::vector<Monitor> found;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(answer.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t* m = it.data;
      if (m->width == 0 || m->height == 0) continue;
      found.push_back({Rect{m->x, m->y, m->x + m->width, m->y + m->height}, m->primary != 0});
    }
    return found.empty() ? whole : found;
  }

 private:
  explicit X11Capture(x11::Connection x) : x_(std::move(x)) {}

  Status prepare(const CaptureWish& wish) {
    xcb_connection_t* c = x_.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_t* screen = x_.screen();
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || !true_colour_32(setup, screen)) {
      return fail("the screen is not in 24-bit colour with 32 bits per pixel");
    }
    if (auto* randr_ext = xcb_get_extension_data(c, &xcb_randr_id);
        randr_ext != nullptr && randr_ext->present != 0) {
      // Monitors came with version 1.5.
      auto version = x11::reply(c, xcb_randr_query_version_reply, xcb_randr_query_version(c, 1, 5));
      randr_ = version && (version->major_version > 1 ||
                           (version->major_version == 1 && version->minor_version >= 5));
    }
    const std::vector<Monitor> all = monitors();
    const auto chosen = choose_monitor(all, wish);
    if (!chosen) return fail("that screen is no longer there");
    const Rect root{0, 0, screen->width_in_pixels, screen->height_in_pixels};
    const Rect& m = all[*chosen].rect;
    output_ = Rect{std::max(m.left, root.left), std::max(m.top, root.top),
                   std::min(m.right, root.right), std::min(m.bottom, root.bottom)};
    if (output_.width() <= 0 || output_.height() <= 0)
      return fail("that screen is off the desktop");

    if (!x11::reply(c, xcb_shm_query_version_reply, xcb_shm_query_version(c))) {
      return fail("the X server offers no shared memory (MIT-SHM)");
    }
    if (auto* damage_ext = xcb_get_extension_data(c, &xcb_damage_id);
        damage_ext == nullptr || damage_ext->present == 0) {
      return fail("the X server offers no DAMAGE extension");
    } else {
      damage_event_ = damage_ext->first_event + XCB_DAMAGE_NOTIFY;
    }
    if (!x11::reply(
            c, xcb_damage_query_version_reply,
            xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION))) {
      return fail("the X server's DAMAGE extension did not answer");
    }

    const int stride = output_.width() * 4;
    auto segment = std::make_shared<Segment>();
    segment->size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(output_.height());
    segment->id = shmget(IPC_PRIVATE, segment->size, IPC_CREAT | 0600);
    if (segment->id < 0) return fail(std::string("shared memory: ") + std::strerror(errno));
    void* mem = shmat(segment->id, nullptr, 0);
    if (mem == reinterpret_cast<void*>(-1)) {
      return fail(std::string("shared memory: ") + std::strerror(errno));
    }
    segment->data = static_cast<std::uint8_t*>(mem);
    shm_seg_ = xcb_generate_id(c);
    if (const x11::Reply<xcb_generic_error_t> error{xcb_request_check(
            c, xcb_shm_attach_checked(c, shm_seg_, static_cast<std::uint32_t>(segment->id), 0))}) {
      shm_seg_ = 0;
      return fail(x_error_text("sharing memory with the X server", error.get()));
    }
    // Both sides are attached: the segment goes away once both let go of it.
    shmctl(segment->id, IPC_RMID, nullptr);
    segment->id = -1;

    // XFixes regions collect what DAMAGE reports between two grabs.
    if (auto* xfixes_ext = xcb_get_extension_data(c, &xcb_xfixes_id);
        xfixes_ext == nullptr || xfixes_ext->present == 0 ||
        !x11::reply(c, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c, 2, 0))) {
      return fail("the X server offers no XFIXES extension");
    }
    damaged_ = xcb_generate_id(c);
    xcb_xfixes_create_region(c, damaged_, 0, nullptr);
    parts_ = xcb_generate_id(c);
    xcb_xfixes_create_region(c, parts_, 0, nullptr);

    damage_ = xcb_generate_id(c);
    if (const x11::Reply<xcb_generic_error_t> error{xcb_request_check(
            c, xcb_damage_create_checked(c, damage_, x_.root(),
                                         XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX))}) {
      damage_ = 0;
      return fail(x_error_text("watching the screen for changes", error.get()));
    }

    std::uint8_t* pixels = segment->data;
    auto texture = picture::Picture::wrap(
        static_cast<std::uint32_t>(output_.width()), static_cast<std::uint32_t>(output_.height()),
        picture::PixelFormat::Bgra, {pixels, nullptr, nullptr}, {stride, 0, 0}, std::move(segment));
    if (!texture) return texture.take_error();
    picture_ = std::move(*texture);
    return {};
  }

  // Whether the root window's visual is 8-bit-per-channel true colour stored in 32-bit pixels.
  static bool true_colour_32(const xcb_setup_t* setup, xcb_screen_t* screen) {
    if (screen->root_depth != 24 && screen->root_depth != 32) return false;
    bool bpp_ok = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
      if (it.data->depth == screen->root_depth) bpp_ok = it.data->bits_per_pixel == 32;
    }
    if (!bpp_ok) return false;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
        if (v.data->visual_id == screen->root_visual) {
          return v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 &&
                 v.data->blue_mask == 0xFF;
        }
      }
    }
    return false;
  }

  // Takes every queued event; true when the screen was damaged since the last grab. Each report
  // is acknowledged so the next change reports again, and its area joins the region the next
  // grab reads.
  bool drain_events() {
    bool changed = false;
    while (const x11::Reply<xcb_generic_event_t> event{xcb_poll_for_event(x_.get())}) {
      if ((event->response_type & 0x7F) != damage_event_) continue;
      // An event carries the number of the last request of ours the server had begun when it
      // sent it. A report sent before the last grab's acknowledgement tells of damage that grab
      // took in and read: a change it would count again, the whole screen's perhaps.
      if (read_up_to_) {
        if (static_cast<std::int32_t>(event->full_sequence - *read_up_to_) < 0) continue;
        // Reports come in the order of their numbers: no older one follows. Comparing no
        // further keeps a later report from looking older once the 32-bit request numbers have
        // moved on by half their range (a long time without a grab), which would hide changes.
        read_up_to_.reset();
      }
      changed = true;
      const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
      const Rect area{notify->area.x, notify->area.y, notify->area.x + notify->area.width,
                      notify->area.y + notify->area.height};
      damaged_box_ = damaged_box_.width() <= 0 ? area : bounding(damaged_box_, area);
    }
    if (changed) {
      take_damage();
      xcb_flush(x_.get());
    }
    return changed;
  }

  // Acknowledges all damage the server holds and adds it to the region the next grab reads.
  void take_damage() {
    last_taken_ = xcb_damage_subtract(x_.get(), damage_, XCB_NONE, parts_).sequence;
    xcb_xfixes_union_region(x_.get(), damaged_, parts_, damaged_);
  }

  // The bands of the output's rows that changed since the last grab; the region starts empty
  // again.
  Result<std::vector<RowBand>> damaged_rows() {
    xcb_connection_t* c = x_.get();
    auto region =
        x11::reply(c, xcb_xfixes_fetch_region_reply, xcb_xfixes_fetch_region(c, damaged_));
    if (!region) return fail("the connection to the X display was lost");
    xcb_xfixes_set_region(c, damaged_, 0, nullptr);
    std::vector<Rect> rects;
    const xcb_rectangle_t* r = xcb_xfixes_fetch_region_rectangles(region.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
    for (int i = 0; i < count; ++i) {
      rects.push_back(Rect{r[i].x - output_.left, r[i].y - output_.top,
                           r[i].x + r[i].width - output_.left, r[i].y + r[i].height - output_.top});
    }
    return damaged_bands(rects, output_.width(), output_.height());
  }

  // Whether a box of damage (root coordinates) spans every row of the output: reads are whole
  // rows, so the rows to read are all of them (or, when the damage inside the box is sparse, a
  // few more than the region would give).
  bool covers_output(const Rect& box) const {
    return box.top <= output_.top && box.bottom >= output_.bottom && box.left < output_.right &&
           box.right > output_.left;
  }

  static Rect bounding(const Rect& a, const Rect& b) {
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
  }

  x11::Connection x_;
  bool randr_ = false;  // the server lists monitors
  Rect output_;
  xcb_shm_seg_t shm_seg_ = 0;
  xcb_damage_damage_t damage_ = 0;
  xcb_xfixes_region_t damaged_ = 0;  // changed since the last grab, in root coordinates
  xcb_xfixes_region_t parts_ = 0;    // what one acknowledgement took from damage_
  // The bounding box of the damage reports taken in since the last grab, in root coordinates:
  // each report gives the box of everything damaged since the last acknowledgement.
  Rect damaged_box_{};
  bool whole_next_ = true;        // the next grab reads the whole output
  std::uint32_t last_taken_ = 0;  // the request number of the last acknowledgement
  // That of the acknowledgement the last good grab read the damage of; none before the first
  // grab, nor once a report sent after that acknowledgement came.
  std::optional<std::uint32_t> read_up_to_;
  std::vector<RowBand> grabbed_;  // what the last grab read
  std::uint8_t damage_event_ = 0;
  picture::Picture picture_;
};

}  // namespace

Result<std::unique_ptr<ScreenCapture>> open_x11_capture(const CaptureWish& wish) {
  return X11Capture::open(wish);
}

}  // namespace nyro::host::stream
