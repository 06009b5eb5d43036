// Glass to glass: how long a change on the host's screen takes to show in the player's window on
// another screen, at 1280x720 and 1920x1080, beside a pipeline a user could pick instead:
// GStreamer's ximagesrc, x264enc (zerolatency, ultrafast), RTP over UDP on 127.0.0.1,
// avdec_h264 and ximagesink (sync=false), between the same two displays.
//
// Two virtual displays of the size (Xvfb): the host's, with openbox and a painter window over the
// whole screen, and the player's. The painter flips the window's colour 60 times a second and
// notes when each flip has reached the X server (the reply to a request sent after it). A
// watcher reads a column of the player's window through shared memory every half millisecond
// and notes when each colour shows. Colours come from a table of 125, so a flip is known by its
// colour for two seconds. nyro runs as the real `nyro host` and `nyro play 127.0.0.1 --pin ...
// --no-prompt`, without sound. Everything runs in a network namespace of its own (the product's
// fixed ports), so it needs root. Both times come from this process's monotonic clock.
//
// usage: bench_glass [measured seconds per run, default 10]
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "glass/child.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nyro::bench::Child;

constexpr int kFps = 60;
constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000 / kFps);
constexpr int kWarmUpFlips = kFps;         // one second before the measured flips
constexpr auto kPollEvery = 500us;         // the watcher's pace
constexpr auto kLastFlipWait = 3s;         // how long the watcher keeps looking at the end
constexpr std::uint16_t kPeerPort = 5600;  // RTP between the two GStreamer pipelines
constexpr int kLevels[] = {0, 64, 128, 192, 255};
constexpr int kColours = 125;               // every mix of the five levels
constexpr int kTolerance = 24;              // per channel, against the coding's rounding
constexpr int kStartColour = kColours - 1;  // white, shown before the first flip

std::uint32_t colour(int index) {
  return static_cast<std::uint32_t>(kLevels[index / 25] << 16 | kLevels[index / 5 % 5] << 8 |
                                    kLevels[index % 5]);
}

int flip_colour(int flip) { return flip % kColours; }  // black first, after the white start

// The table's index of a pixel, or -1 when it is not near one of its colours.
int classify(std::uint32_t pixel) {
  int index = 0;
  for (int shift : {16, 8, 0}) {
    const int value = static_cast<int>(pixel >> shift & 0xFF);
    int level = -1;
    for (int l = 0; l < 5; ++l) {
      if (std::abs(value - kLevels[l]) <= kTolerance) level = l;
    }
    if (level < 0) return -1;
    index = index * 5 + level;
  }
  return index;
}

// Keeps the painter and the watcher on time on a busy machine: a real-time priority for the
// calling thread where allowed (root), never passed on to a program started later.
void keep_on_time() {
  sched_param param{};
  param.sched_priority = 10;
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
      std::fprintf(stderr, "no real-time priority for the painter and the watcher: %s\n",
                   std::strerror(errno));
    }
  }
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class F>
bool eventually(F check, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    if (check()) return true;
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// One owned connection to an X server.
class XConnection {
 public:
  explicit XConnection(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(conn_) == 0) {
      screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    }
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  ~XConnection() { xcb_disconnect(conn_); }

  bool ok() const { return screen_ != nullptr && xcb_connection_has_error(conn_) == 0; }
  xcb_connection_t* get() const { return conn_; }
  xcb_screen_t* screen() const { return screen_; }

  // A round trip: every request sent before it has been carried out once this returns.
  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

// A window over the whole of the host's screen, painted one colour at a time.
class Painter {
 public:
  explicit Painter(const std::string& display) : x_(display) {
    if (!x_.ok()) return;
    xcb_connection_t* c = x_.get();
    const xcb_screen_t* s = x_.screen();
    width_ = s->width_in_pixels;
    height_ = s->height_in_pixels;
    window_ = xcb_generate_id(c);
    // Above everything and left alone by the window manager; no background for the server to
    // clear in between.
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, s->root, 0, 0, width_, height_, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    gc_ = xcb_generate_id(c);
    xcb_create_gc(c, gc_, window_, 0, nullptr);
    xcb_map_window(c, window_);
    x_.sync();
  }

  bool ok() const { return x_.ok() && window_ != 0; }

  // Paints the table's colour `index` and returns once the X server has carried it out.
  Clock::time_point fill(int index) {
    const std::uint32_t pixel = colour(index);
    xcb_change_gc(x_.get(), gc_, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t all{0, 0, width_, height_};
    xcb_poly_fill_rectangle(x_.get(), window_, gc_, 1, &all);
    x_.sync();
    return Clock::now();
  }

  // Flips `count` times at the frame rate; when each flip reached the server.
  std::vector<Clock::time_point> flip(int count) {
    std::vector<Clock::time_point> times;
    times.reserve(static_cast<std::size_t>(count));
    const auto start = Clock::now() + kPeriod;
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_until(start + i * kPeriod);
      times.push_back(fill(flip_colour(i)));
    }
    return times;
  }

 private:
  XConnection x_;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::uint16_t width_ = 0, height_ = 0;
};

// A segment of shared memory attached to this process and to one X server.
class SharedImage {
 public:
  SharedImage(xcb_connection_t* c, std::size_t bytes) : conn_(c) {
    id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id_ < 0) return;
    void* at = shmat(id_, nullptr, SHM_RDONLY);
    if (at != reinterpret_cast<void*>(-1)) address_ = static_cast<const std::uint32_t*>(at);
    if (address_ != nullptr) {
      segment_ = xcb_generate_id(c);
      xcb_generic_error_t* error = xcb_request_check(
          c, xcb_shm_attach_checked(c, segment_, static_cast<std::uint32_t>(id_), 0));
      if (error != nullptr) {
        std::free(error);
        segment_ = 0;
      }
    }
    shmctl(id_, IPC_RMID, nullptr);  // goes once both sides detached
  }
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;
  ~SharedImage() {
    if (segment_ != 0) xcb_shm_detach(conn_, segment_);
    if (address_ != nullptr) shmdt(address_);
  }

  bool ok() const { return segment_ != 0; }
  std::uint32_t segment() const { return segment_; }
  const std::uint32_t* pixels() const { return address_; }

 private:
  xcb_connection_t* conn_;
  int id_ = -1;
  const std::uint32_t* address_ = nullptr;
  std::uint32_t segment_ = 0;
};

struct Seen {
  Clock::time_point at;
  int colour;
};

// Reads the player's window on the other display.
class Watcher {
 public:
  explicit Watcher(const std::string& display) : x_(display) {
    if (x_.ok()) {
      image_ = std::make_unique<SharedImage>(x_.get(),
                                             std::size_t{x_.screen()->height_in_pixels} * 4 + 64);
    }
  }

  bool ok() const { return x_.ok() && image_->ok(); }

  // A shown top-level window whose name starts with `prefix`; false until there is one.
  bool find(const std::string& prefix) {
    xcb_connection_t* c = x_.get();
    window_ = 0;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x_.screen()->root), nullptr);
    if (tree == nullptr) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && window_ == 0; ++i) {
      auto* attributes =
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
      const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      if (!shown) continue;
      auto* name = xcb_get_property_reply(
          c,
          xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
          nullptr);
      if (name != nullptr) {
        const std::string text(static_cast<const char*>(xcb_get_property_value(name)),
                               static_cast<std::size_t>(xcb_get_property_value_length(name)));
        if (text.starts_with(prefix)) window_ = children[i];
        std::free(name);
      }
    }
    std::free(tree);
    if (window_ == 0) return false;
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window_), nullptr);
    if (geometry == nullptr) return false;
    width_ = geometry->width;
    height_ = std::min(geometry->height, x_.screen()->height_in_pixels);
    std::free(geometry);
    return width_ > 64 && height_ > 64;
  }

  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }

  // The colour the window shows: one column a quarter in from the left (away from the pointer,
  // which starts in the middle of the screen), read at seven heights that must all agree, so a
  // picture half drawn counts as nothing. -1 when it shows none of the table's colours.
  int look() {
    xcb_connection_t* c = x_.get();
    auto* reply = xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, window_, static_cast<std::int16_t>(width_ / 4), 0, 1, height_, ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, image_->segment(), 0),
        nullptr);
    if (reply == nullptr) return -1;
    std::free(reply);
    int seen = -2;
    for (int k = 1; k <= 7; ++k) {
      const int index = classify(image_->pixels()[height_ * k / 8] & 0xFFFFFF);
      if (index < 0 || (seen != -2 && index != seen)) return -1;
      seen = index;
    }
    return seen;
  }

  // The seven pixels look() read last, for a message.
  std::string last_pixels() const {
    std::string text;
    for (int k = 1; k <= 7; ++k) {
      char hex[16];
      std::snprintf(hex, sizeof hex, " #%06x", image_->pixels()[height_ * k / 8] & 0xFFFFFF);
      text += hex;
    }
    return text;
  }

  // Looks every kPollEvery until `stop`, noting each change of colour; the longest gap between
  // two looks goes to `longest_gap`.
  void watch(const std::atomic<bool>& stop, std::vector<Seen>& seen, Clock::duration& longest_gap,
             long& looks) {
    int last = -1;
    auto next = Clock::now(), previous = Clock::now();
    longest_gap = {};
    looks = 0;
    while (!stop) {
      const int now_colour = look();
      const auto at = Clock::now();
      longest_gap = std::max(longest_gap, at - previous);
      previous = at;
      ++looks;
      if (now_colour >= 0 && now_colour != last) {
        seen.push_back({at, now_colour});
        last = now_colour;
      }
      next += kPollEvery;
      if (next < at) next = at;
      std::this_thread::sleep_until(next);
    }
  }

 private:
  XConnection x_;
  std::unique_ptr<SharedImage> image_;
  xcb_window_t window_ = 0;
  std::uint16_t width_ = 0, height_ = 0;
};

struct Figures {
  bool ok = false;
  double median_ms = 0, p99_ms = 0, longest_gap_ms = 0, mean_gap_ms = 0;
  int lost = 0, flips = 0;
  std::string window;
  int mbps = 0;  // the bitrate nyro settled on
};

// Flips the painter while the watcher looks, and matches what showed to the flips: each colour
// that showed belongs to the latest flip of that colour made before it showed and after the flip
// matched last. Flips of the warm-up second are not counted.
Figures measure(Painter& painter, Watcher& watcher, int seconds) {
  Figures f;
  f.window = std::to_string(watcher.width()) + "x" + std::to_string(watcher.height());
  painter.fill(kStartColour);
  if (!eventually([&] { return watcher.look() == kStartColour; }, 60s)) {
    std::fprintf(stderr, "  the window (%s) never showed the painter's colour #%06x:%s\n",
                 f.window.c_str(), colour(kStartColour), watcher.last_pixels().c_str());
    return f;
  }
  std::atomic<bool> stop{false};
  std::vector<Seen> seen;
  Clock::duration longest_gap{};
  long looks = 0;
  const auto watch_start = Clock::now();
  std::thread watching([&] {
    keep_on_time();
    watcher.watch(stop, seen, longest_gap, looks);
  });
  const int count = kWarmUpFlips + seconds * kFps;
  std::vector<Clock::time_point> flips;
  std::thread painting([&] {
    keep_on_time();
    flips = painter.flip(count);
  });
  painting.join();
  // The watcher keeps looking while the last flips are on their way; its list is read once it
  // has stopped.
  std::this_thread::sleep_for(kLastFlipWait);
  stop = true;
  watching.join();
  const auto watch_end = Clock::now();

  std::vector<double> latency;
  std::vector<bool> shown(flips.size(), false);
  int matched = -1;
  for (const Seen& s : seen) {
    int found = -1;
    for (int i = matched + 1; i < count && flips[static_cast<std::size_t>(i)] <= s.at; ++i) {
      if (flip_colour(i) == s.colour) found = i;
    }
    if (found < 0) continue;
    matched = found;
    shown[static_cast<std::size_t>(found)] = true;
    if (found >= kWarmUpFlips) latency.push_back(ms(s.at - flips[static_cast<std::size_t>(found)]));
  }
  f.flips = count - kWarmUpFlips;
  f.lost = static_cast<int>(std::count(shown.begin() + kWarmUpFlips, shown.end(), false));
  f.longest_gap_ms = ms(longest_gap);
  f.mean_gap_ms = looks > 0 ? ms(watch_end - watch_start) / static_cast<double>(looks) : 0;
  if (latency.empty()) return f;
  std::sort(latency.begin(), latency.end());
  f.median_ms = latency[latency.size() / 2];
  f.p99_ms = latency[std::min(latency.size() - 1, latency.size() * 99 / 100)];
  f.ok = true;
  return f;
}

std::string field(const std::string& line, const std::string& key) {
  auto at = line.find(" " + key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  return line.substr(at, line.find(' ', at) - at);
}

// A virtual display of its own; empty name when it did not start.
struct Display {
  std::unique_ptr<Child> server;
  std::string name;

  Display(int width, int height) {
    server = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24",
                                 "-nolisten", "tcp", "-noreset"},
        std::vector<std::string>{});
    if (auto number = server->line("", 60s)) name = ":" + *number;
  }
};

// openbox on a display, once it has taken the screen.
std::unique_ptr<Child> window_manager(const std::string& display,
                                      const std::filesystem::path& home) {
  std::filesystem::create_directories(home);
  const auto ready = home / "ready";
  auto wm = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/openbox", "--sm-disable", "--startup",
                               "touch " + ready.string()},
      std::vector<std::string>{"DISPLAY=" + display, "HOME=" + home.string()});
  if (!eventually([&] { return std::filesystem::exists(ready) || wm->ended(); }, 60s) ||
      !std::filesystem::exists(ready)) {
    std::fprintf(stderr, "openbox did not start: %s\n", wm->err().c_str());
    return nullptr;
  }
  return wm;
}

Figures run_nyro(const std::string& host_display, const std::string& player_display,
                 const std::filesystem::path& home, Painter& painter, int seconds) {
  const std::string no_sound = "PULSE_SERVER=unix:/nonexistent";
  std::filesystem::create_directories(home / "host");
  std::filesystem::create_directories(home / "player");
  Child host({NYRO_BINARY, "host"},
             {"DISPLAY=" + host_display, "NYRO_HOME=" + (home / "host").string(), no_sound});
  const auto banner = host.line("@host ", 60s);
  if (!banner) {
    std::fprintf(stderr, "  nyro host did not start: %s\n", host.err().c_str());
    return {};
  }
  Child player({NYRO_BINARY, "play", "127.0.0.1", "--pin", field(*banner, "pin"), "--no-prompt"},
               {"DISPLAY=" + player_display, "NYRO_HOME=" + (home / "player").string(), no_sound});
  const auto connected = player.line("@connected ", 60s);
  if (!connected) {
    std::fprintf(stderr, "  nyro play did not connect: %s\n", player.err().c_str());
    return {};
  }
  Watcher watcher(player_display);
  if (!watcher.ok() || !eventually([&] { return watcher.find("NYRO"); }, 60s)) {
    std::fprintf(stderr, "  no player window: %s\n", player.err().c_str());
    return {};
  }
  Figures f = measure(painter, watcher, seconds);
  f.mbps = std::atoi(field(*connected, "mbps").c_str());
  f.window += ", stream " + field(*connected, "w") + "x" + field(*connected, "h") + " at " +
              std::to_string(f.mbps) + " Mbit/s";
  return f;
}

// x264enc gets nyro's bitrate: at its default of 2 Mbit/s a whole screen changing 60 times a
// second comes out in colours too far off to tell which flip it is.
Figures run_gstreamer(const std::string& host_display, const std::string& player_display,
                      Painter& painter, int seconds, int mbps) {
  const std::string port = std::to_string(kPeerPort);
  const std::string kbps = std::to_string(mbps > 0 ? mbps * 1000 : 20000);
  // The receiver first, so it has the first key frame.
  Child receiver({"/usr/bin/gst-launch-1.0", "-q", "udpsrc", "port=" + port,
                  "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,"
                  "payload=96",
                  "!", "rtph264depay", "!", "avdec_h264", "!", "videoconvert", "!", "ximagesink",
                  "sync=false"},
                 {"DISPLAY=" + player_display});
  Child sender({"/usr/bin/gst-launch-1.0",
                "-q",
                "ximagesrc",
                "!",
                "video/x-raw,framerate=60/1",
                "!",
                "videoconvert",
                "!",
                "x264enc",
                "tune=zerolatency",
                "speed-preset=ultrafast",
                "bitrate=" + kbps,
                "!",
                "rtph264pay",
                "config-interval=-1",
                "!",
                "udpsink",
                "host=127.0.0.1",
                "port=" + port,
                "sync=false"},
               {"DISPLAY=" + host_display});
  Watcher watcher(player_display);
  if (!watcher.ok() || !eventually([&] { return watcher.find("gst-launch"); }, 60s)) {
    std::fprintf(stderr, "  no GStreamer window: %s%s\n", sender.err().c_str(),
                 receiver.err().c_str());
    return {};
  }
  Figures f = measure(painter, watcher, seconds);
  f.window += " at " + kbps.substr(0, kbps.size() - 3) + " Mbit/s";
  return f;
}

void print_row(const char* who, const Figures& f) {
  if (!f.ok) {
    std::printf("  %-10s %9s %9s %10s\n", who, "n/a", "n/a", "n/a");
    return;
  }
  const std::string lost = std::to_string(f.lost) + "/" + std::to_string(f.flips);
  char look[32];
  std::snprintf(look, sizeof look, "%.2f/%.1f", f.mean_gap_ms, f.longest_gap_ms);
  std::printf("  %-10s %9.2f %9.2f %10s %12s  %s\n", who, f.median_ms, f.p99_ms, lost.c_str(), look,
              f.window.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  // The product's fixed ports in a network namespace of this process's own, with loopback up.
  if (unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "cannot make a network namespace (needs root): %s\n",
                 std::strerror(errno));
    return 1;
  }
  if (nyro::test::run_process({"/usr/sbin/ip", "link", "set", "lo", "up"}).exit_code != 0) {
    std::fprintf(stderr, "cannot bring up loopback in the network namespace\n");
    return 1;
  }
  nyro::test::TempHome home;

  std::printf(
      "glass to glass: a whole-screen colour flipped %d times a second on the host's display "
      "until the player's window on another display shows it; %d s measured per run (%d flips)\n",
      kFps, seconds, seconds * kFps);
  for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    Display host_display(w, h), player_display(w, h);
    if (host_display.name.empty() || player_display.name.empty()) {
      std::fprintf(stderr, "Xvfb did not start: %s\n", host_display.server->err().c_str());
      return 1;
    }
    auto wm = window_manager(host_display.name, home.root() / ("openbox-" + size));
    if (!wm) return 1;
    Painter painter(host_display.name);
    if (!painter.ok()) {
      std::fprintf(stderr, "cannot paint on %s\n", host_display.name.c_str());
      return 1;
    }
    const Figures ours =
        run_nyro(host_display.name, player_display.name, home.root() / size, painter, seconds);
    const Figures peer =
        run_gstreamer(host_display.name, player_display.name, painter, seconds, ours.mbps);

    std::printf("\n %s\n  %-10s %9s %9s %10s %12s  %s\n", size.c_str(), "", "median ms", "p99 ms",
                "lost", "look ms", "window");
    print_row("nyro", ours);
    print_row("gstreamer", peer);
    if (ours.ok && peer.ok) {
      std::printf("  nyro/gstreamer: median %.2f, p99 %.2f\n", ours.median_ms / peer.median_ms,
                  ours.p99_ms / peer.p99_ms);
    }
    std::fflush(stdout);
  }
  std::printf(
      "\nlatency: a flip carried out by the host's X server to its colour read from the window "
      "on the player's display; lost: flips whose colour never showed; look ms: the watcher's "
      "mean and longest time between two reads of the window\n");
  return 0;
}
