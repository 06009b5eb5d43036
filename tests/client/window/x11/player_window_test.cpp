// The player window on a real (virtual) display: decoded pictures on screen, keys and mouse
// from xdotool as InputEvents, the hotkeys, full screen, the host's cursor and the overlay.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/video/video.h"
#include "client/window/picture_area.h"
#include "client/window/window.h"
#include "support/clips.h"
#include "support/paint_window.h"
#include "support/process.h"
#include "support/status_text.h"
// The X11 headers come last: their macros (Status, None, Bool) would spoil the others.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace nyro::client::window {
namespace {

using proto::InputEvent;
using proto::InputTag;
using test::eventually;
using namespace std::chrono_literals;

bool xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_process(argv).exit_code == 0;
}

// One X connection for looking at the screen.
class Display {
 public:
  Display() : d_(XOpenDisplay(nullptr)) {}
  ~Display() {
    if (d_) XCloseDisplay(d_);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  ::Display* get() const { return d_; }

  // The window's client area as 0xRRGGBB pixels, row by row; empty when it cannot be read.
  std::vector<std::uint32_t> screenshot(std::uint64_t window, int& width, int& height) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, window, &a)) return {};
    width = a.width;
    height = a.height;
    XImage* image = XGetImage(d_, window, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(a.width) * a.height);
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
      }
    }
    XDestroyImage(image);
    return pixels;
  }

  // The window's place on the screen: left, top, right, bottom of its client area.
  Rect place(std::uint64_t window) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, window, &a)) return {};
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d_, window, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return Rect{x, y, x + a.width, y + a.height};
  }

  std::string title(std::uint64_t window) {
    Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
    Atom name = XInternAtom(d_, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(d_, window, name, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      text.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return text;
  }

 private:
  ::Display* d_;
};

// The lines the window writes, kept for the test thread.
class LockedLines final : public proto::LineSink {
 public:
  void status(const proto::StatusLine& line) override {
    std::lock_guard lock(mu_);
    lines_.push_back(test::line_text(line));
  }
  void print(std::string_view text) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// F9: the key that marks the end of a test's own events.
constexpr std::int32_t kMarkerScan = 0x43;

// The player window on a thread of its own, as the player's main thread runs it.
class PlayerWindow {
 public:
  explicit PlayerWindow(WindowOptions options) : input_(std::make_shared<Channel<InputEvent>>()) {
    std::promise<void> ready;
    auto made = ready.get_future();
    thread_ = std::thread([this, options, &ready] {
      auto w = Window::create(input_, options, mailbox_, &sink_);
      if (!w) {
        error_ = w.error();
        ready.set_value();
        return;
      }
      window_ = std::move(*w);
      id_ = window_->native_id();
      shared_ = window_->shared();
      window_->on_present([this](auto, auto) { ++presented_; });
      ready.set_value();
      window_->pump();
      std::lock_guard lock(window_mu_);
      closed_ = true;
      window_.reset();
    });
    made.wait();
  }
  ~PlayerWindow() {
    {
      // The window may be closing by itself (the quit hotkey) while the test ends.
      std::lock_guard lock(window_mu_);
      if (window_ && !closed_) window_->port().close();
    }
    thread_.join();
  }

  bool ok() const { return error_.empty() && id_ != 0; }
  const std::string& error() const { return error_; }
  std::uint64_t id() const { return id_; }
  WindowPort& port() { return window_->port(); }
  video::Mailbox& mailbox() { return mailbox_; }
  Shared& shared() { return *shared_; }
  bool closed() const { return closed_; }
  std::uint64_t presented() const { return presented_.load(); }

  // Brings the window to the front with the keyboard focus.
  bool activate() {
    return eventually([&] {
      xdotool({"windowactivate", "--sync", std::to_string(id_)});
      auto r = test::run_process({"/usr/bin/xdotool", "getwindowfocus"});
      return std::strtoull(r.out.c_str(), nullptr, 10) == id_;
    });
  }

  // Asks the window manager for a client size and waits until the window has it.
  bool resize(std::uint32_t w, std::uint32_t h) {
    int sent = 0;
    return eventually([&] {
      if (sent++ % 25 == 0) {
        xdotool({"windowsize", std::to_string(id_), std::to_string(w), std::to_string(h)});
      }
      return shared_->client_width.load() == w && shared_->client_height.load() == h;
    });
  }

  // The events of what the test did since the last call, however long the machine takes: the
  // marker key (F9, which no case uses) is pressed after it, and every event up to the marker's
  // release is taken, without the marker's own press and release. Up to 30 s. With `pointer`, a
  // second marker travels the pointer's way (a notch of the wheel to the left, which no case
  // uses), and the events are taken once both markers are through: the window manager holds
  // each click on a window until it has raised it (openbox grabs the press and lets it go on),
  // so on a busy machine a key pressed after a click can reach the window before the click.
  std::vector<InputEvent> events_through_marker(bool pointer = false) {
    std::vector<InputEvent> out;
    if ((pointer && !xdotool({"click", "6"})) || !xdotool({"key", "F9"})) {
      ADD_FAILURE() << "xdotool could not send the markers";
      return out;
    }
    const InputEvent pressed{InputTag::Key, kMarkerScan, 1},
        released{InputTag::Key, kMarkerScan, 0}, notch{InputTag::Wheel, -120, 1};
    bool key_through = false, notch_through = !pointer;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      auto e = input_->recv_for(200ms);
      if (!e) continue;
      // Pointer motion of the window's own (a warp in game-mouse mode) may come between the
      // marker's press and release: it stays among the events.
      bool marker = false;
      if (!key_through && *e == released) {
        if (auto at = std::find(out.rbegin(), out.rend(), pressed); at != out.rend()) {
          out.erase(std::next(at).base());
          key_through = marker = true;
        }
      } else if (!notch_through && *e == notch) {
        notch_through = marker = true;
      }
      if (!marker) out.push_back(*e);
      if (key_through && notch_through) return out;
    }
    ADD_FAILURE() << "the marker did not come through";
    return out;
  }
  // Waits up to 30 s for one event; the others on the way are dropped.
  bool wait_for(const InputEvent& wanted) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      auto e = input_->recv_for(200ms);
      if (e && *e == wanted) return true;
    }
    return false;
  }
  // Drops every event of what came before.
  void drain() { (void)events_through_marker(); }
  // After the window closed: the events it sent on its way out, all in the channel by then.
  std::vector<InputEvent> last_events() {
    std::vector<InputEvent> out;
    while (auto e = input_->try_recv()) out.push_back(*e);
    return out;
  }

  std::vector<std::string> lines() { return sink_.lines(); }

 private:
  std::shared_ptr<Channel<InputEvent>> input_;
  video::Mailbox mailbox_;
  std::mutex window_mu_;  // guards `window_` between the window's thread and the test's
  std::unique_ptr<Window> window_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t id_ = 0;
  std::string error_;
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> presented_{0};
  LockedLines sink_;
  std::thread thread_;
};

InputEvent key(std::int32_t scan, bool pressed, bool extended = false) {
  return {InputTag::Key, scan, (pressed ? 1 : 0) + (extended ? 2 : 0)};
}

// --- Pictures ---------------------------------------------------------------------------------

constexpr int kW = 320, kH = 180;
constexpr std::uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                    0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

// Eight colour bars above; below, one-pixel columns of red and blue on the left and grey on the
// right.
std::vector<std::uint8_t> pattern() {
  std::vector<std::uint8_t> rgb(std::size_t{kW} * kH * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      std::uint32_t c = 0x808080;
      if (y < kH / 2) {
        c = kBars[x / 40];
      } else if (x < kW / 2) {
        c = x % 2 == 0 ? 0xFF0000 : 0x0000FF;
      }
      std::uint8_t* p = &rgb[(std::size_t{static_cast<unsigned>(y)} * kW + x) * 3];
      p[0] = static_cast<std::uint8_t>(c >> 16);
      p[1] = static_cast<std::uint8_t>(c >> 8);
      p[2] = static_cast<std::uint8_t>(c);
    }
  }
  return rgb;
}

int channel(std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

bool near(std::uint32_t got, std::uint32_t want, int tolerance = 28) {
  for (int s : {0, 8, 16}) {
    if (std::abs(channel(got, s) - channel(want, s)) > tolerance) return false;
  }
  return true;
}

struct Shot {
  std::vector<std::uint32_t> pixels;
  int w = 0, h = 0;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * w + x]; }
};

struct ClipCase {
  test::ClipCodec codec;
  std::uint32_t client_w, client_h;
  bool after_h264 = false;  // an H.264 4:2:0 clip is shown first: the layout changes mid-stream
};

class PicturesOnScreen : public testing::TestWithParam<ClipCase> {};

TEST_P(PicturesOnScreen, AreLetterboxedWithTheirColours) {
  const ClipCase c = GetParam();
  auto units = test::encode_picture(pattern(), kW, kH, 3, c.codec);
  ASSERT_EQ(units.size(), 3u);

  WindowOptions options;
  options.stream_width = kW;
  options.stream_height = kH;
  options.capture_keys = false;
  PlayerWindow window(options);
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_TRUE(window.resize(c.client_w, c.client_h));

  video::Video video(window.mailbox(), kW, kH, 60);
  if (c.after_h264) {
    for (const auto& unit : test::encode_picture(pattern(), kW, kH, 2, test::ClipCodec::h264)) {
      ASSERT_TRUE(video.decode(unit, false, false));
    }
    ASSERT_TRUE(eventually([&] { return window.presented() >= 1; }));
  }
  const bool hevc = c.codec != test::ClipCodec::h264;
  for (const auto& unit : units) {
    auto shown = video.decode(unit, hevc, c.codec == test::ClipCodec::hevc444);
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_EQ(*shown, 1u);
  }

  Rect area = picture_area(kW, kH, c.client_w, c.client_h);
  auto to_screen = [&](int x, int y) {
    return std::make_pair(area.left + x * area.width() / kW, area.top + y * area.height() / kH);
  };
  Display display;
  Shot shot;
  auto bars_shown = [&](std::uint32_t w, std::uint32_t h) {
    area = picture_area(kW, kH, w, h);
    return eventually([&] {
      shot.pixels = display.screenshot(window.id(), shot.w, shot.h);
      if (shot.w != static_cast<int>(w) || shot.h != static_cast<int>(h)) return false;
      for (int i = 0; i < 8; ++i) {
        auto [x, y] = to_screen(20 + 40 * i, 45);
        if (!near(shot.at(x, y), kBars[i])) return false;
      }
      return true;
    });
  };
  ASSERT_TRUE(bars_shown(c.client_w, c.client_h)) << std::hex << "corner " << shot.at(0, 0);

  // Grey below on the right; black bars outside the picture.
  auto [gx, gy] = to_screen(240, 135);
  EXPECT_TRUE(near(shot.at(gx, gy), 0x808080)) << std::hex << shot.at(gx, gy);
  std::vector<std::pair<int, int>> outside;
  if (area.top > 0) outside = {{5, area.top / 2}, {shot.w / 2, shot.h - 1 - area.top / 2}};
  if (area.left > 0) outside = {{area.left / 2, 5}, {shot.w - 1 - area.left / 2, shot.h / 2}};
  ASSERT_FALSE(outside.empty());
  for (auto [x, y] : outside) EXPECT_EQ(shot.at(x, y), 0u) << x << "," << y;

  // The one-pixel red and blue columns: sharp in full colour, mixed to one purple in 4:2:0. (After
  // the H.264 clip, the full-colour picture is the one that shows sharp columns once it is up.)
  if (area.width() == kW) {
    int sharp = 0, mixed = 0;
    auto count = [&] {
      shot.pixels = display.screenshot(window.id(), shot.w, shot.h);
      sharp = mixed = 0;
      for (int x = 40; x < 120 && shot.w == static_cast<int>(c.client_w); ++x) {
        const std::uint32_t p = shot.at(area.left + x, area.top + 135);
        const int red_minus_blue = channel(p, 16) - channel(p, 0);
        const int expected = x % 2 == 0 ? 1 : -1;
        if (red_minus_blue * expected > 150) ++sharp;
        if (std::abs(red_minus_blue) < 60) ++mixed;
      }
    };
    if (c.codec == test::ClipCodec::hevc444) {
      EXPECT_TRUE(eventually([&] {
        count();
        return sharp == 80;
      })) << sharp;
    } else {
      count();
      EXPECT_EQ(mixed, 80);
    }
  }

  // A window of a new shape shows the last picture fitted anew, without a new frame.
  ASSERT_TRUE(window.resize(c.client_h, c.client_w));
  EXPECT_TRUE(bars_shown(c.client_h, c.client_w)) << "after the resize";
}

INSTANTIATE_TEST_SUITE_P(Clips, PicturesOnScreen,
                         testing::Values(ClipCase{test::ClipCodec::h264, 320, 400},
                                         ClipCase{test::ClipCodec::hevc, 320, 400},
                                         ClipCase{test::ClipCodec::hevc444, 320, 400},
                                         ClipCase{test::ClipCodec::h264, 800, 300},
                                         ClipCase{test::ClipCodec::hevc444, 320, 400, true}),
                         [](const testing::TestParamInfo<ClipCase>& param) {
                           std::string name = param.param.codec == test::ClipCodec::h264 ? "H264"
                                              : param.param.codec == test::ClipCodec::hevc
                                                  ? "Hevc"
                                                  : "Hevc444";
                           return name + "In" + std::to_string(param.param.client_w) + "x" +
                                  std::to_string(param.param.client_h) +
                                  (param.param.after_h264 ? "AfterH264" : "");
                         });

// --- Keyboard and mouse ------------------------------------------------------------------------

TEST(PlayerWindow, KeysAndMouseBecomeInputEvents) {
  WindowOptions options;
  options.stream_width = 1920;
  options.stream_height = 1080;
  options.capture_keys = true;
  options.test_keys = true;
  PlayerWindow window(options);
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_TRUE(window.resize(1000, 1000));
  ASSERT_TRUE(window.activate());
  const std::string id = std::to_string(window.id());
  // The pointer rests inside the picture so that no move comes in between.
  ASSERT_TRUE(xdotool({"mousemove", "--window", id, "500", "500"}));
  window.drain();

  struct Row {
    std::vector<std::string> args;
    std::vector<InputEvent> events;
  };
  const std::vector<Row> rows = {
      {{"key", "a"}, {key(0x1E, true), key(0x1E, false)}},
      {{"key", "z"}, {key(0x2C, true), key(0x2C, false)}},
      {{"key", "7"}, {key(0x08, true), key(0x08, false)}},
      {{"key", "Return"}, {key(0x1C, true), key(0x1C, false)}},
      {{"key", "KP_Enter"}, {key(0x1C, true, true), key(0x1C, false, true)}},
      {{"key", "Left"}, {key(0x4B, true, true), key(0x4B, false, true)}},
      {{"key", "Down"}, {key(0x50, true, true), key(0x50, false, true)}},
      {{"key", "Control_R"}, {key(0x1D, true, true), key(0x1D, false, true)}},
      {{"key", "Alt_R"}, {key(0x38, true, true), key(0x38, false, true)}},
      {{"key", "Super_L"}, {key(0x5B, true, true), key(0x5B, false, true)}},
      // xdotool lets go of the modifier before the key.
      {{"key", "alt+Tab"}, {key(0x38, true), key(0x0F, true), key(0x38, false), key(0x0F, false)}},
      {{"key", "ctrl+Escape"},
       {key(0x1D, true), key(0x01, true), key(0x1D, false), key(0x01, false)}},
      {{"mousemove", "--window", id, "0", "219"}, {{InputTag::MoveAbsolute, 0, 0}}},
      {{"mousemove", "--window", id, "999", "780"}, {{InputTag::MoveAbsolute, 65535, 65535}}},
      {{"mousemove", "--window", id, "500", "100"}, {{InputTag::MoveAbsolute, 32800, 0}}},
      {{"click", "1"}, {{InputTag::Button, 0, 1}, {InputTag::Button, 0, 0}}},
      {{"click", "3"}, {{InputTag::Button, 1, 1}, {InputTag::Button, 1, 0}}},
      {{"click", "2"}, {{InputTag::Button, 2, 1}, {InputTag::Button, 2, 0}}},
      {{"click", "8"}, {{InputTag::Button, 3, 1}, {InputTag::Button, 3, 0}}},
      {{"click", "9"}, {{InputTag::Button, 4, 1}, {InputTag::Button, 4, 0}}},
      {{"click", "4"}, {{InputTag::Wheel, 120, 0}}},
      {{"click", "5"}, {{InputTag::Wheel, -120, 0}}},
      {{"click", "7"}, {{InputTag::Wheel, 120, 1}}},
  };
  for (const Row& row : rows) {
    std::string what;
    for (const auto& a : row.args) what += a + " ";
    ASSERT_TRUE(xdotool(row.args)) << what;
    auto got = window.events_through_marker(true);
    // xdotool presses a right-hand modifier together with its left twin: the twin is no part of
    // what is checked here.
    if (row.events.size() == 2 && row.events[0].tag == InputTag::Key && (row.events[0].b & 2)) {
      std::erase_if(got, [&](const InputEvent& e) {
        return e.tag == InputTag::Key && e.a == row.events[0].a && (e.b & 2) == 0 &&
               row.events[0].a != 0x5B;
      });
    }
    EXPECT_EQ(got, row.events) << what;
  }
  // The Windows key is a system key that key capture takes from the desktop.
  auto lines = window.lines();
  EXPECT_EQ(lines, (std::vector<std::string>{"@keytest vk=91 up=0", "@keytest vk=91 up=1",
                                             "@keytest vk=9 up=0", "@keytest vk=9 up=1",
                                             "@keytest vk=27 up=0", "@keytest vk=27 up=1"}));
}

// Hotkeys act, release held keys and send no key of their own; full screen comes back to the
// exact earlier place; game-mouse mode sends relative moves; losing the focus releases keys.
TEST(PlayerWindow, HotkeysFullScreenGameMouseAndFocus) {
  WindowOptions options;
  options.stream_width = 1280;
  options.stream_height = 720;
  PlayerWindow window(options);
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_TRUE(window.resize(640, 360));
  ASSERT_TRUE(window.activate());
  const std::string id = std::to_string(window.id());
  ASSERT_TRUE(xdotool({"mousemove", "--window", id, "100", "100"}));
  window.drain();
  Display display;
  const Rect before = display.place(window.id());

  ASSERT_TRUE(xdotool({"keydown", "w"}));
  ASSERT_TRUE(window.wait_for(key(0x11, true)));
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+shift+f"}));
  auto events = window.events_through_marker();
  // Ctrl, Alt and Shift go down, then every held key (w and the three) is released; no F.
  std::multiset<std::int32_t> released;
  for (const auto& e : events) {
    if (e.tag != InputTag::Key) continue;  // the window moves under the pointer
    EXPECT_NE(e.a, 0x21) << "F reached the host";
    if ((e.b & 1) == 0) released.insert(e.a);
  }
  EXPECT_TRUE(released.count(0x11)) << "w was not released";
  EXPECT_TRUE(released.count(0x1D) && released.count(0x38) && released.count(0x2A));
  ASSERT_TRUE(xdotool({"keyup", "w"}));

  const Rect screen{0, 0, 1600, 1200};
  EXPECT_TRUE(eventually([&] { return display.place(window.id()) == screen; }))
      << "not full screen";
  window.drain();
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+shift+f"}));
  EXPECT_TRUE(eventually([&] { return display.place(window.id()) == before; }))
      << "back at " << display.place(window.id()).left << "," << display.place(window.id()).top
      << " " << display.place(window.id()).width() << "x" << display.place(window.id()).height();

  // Game-mouse mode: motion arrives as relative moves, none absolute.
  window.drain();
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+shift+m"}));
  window.drain();
  bool relative = false;
  for (int i = 0; i < 20 && !relative; ++i) {
    ASSERT_TRUE(xdotool({"mousemove_relative", "--", "7", "5"}));
    for (auto e = window.events_through_marker(); const auto& ev : e) {
      EXPECT_NE(ev.tag, InputTag::MoveAbsolute);
      if (ev.tag == InputTag::MoveRelative) relative = true;
    }
  }
  EXPECT_TRUE(relative);
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+shift+m"}));
  window.drain();

  // Another window takes the focus while a key is held: the key is released on the host.
  test::PaintWindow other(PAINT_WINDOW, "other", 200, 200);
  ASSERT_NE(other.window(), 0);
  ASSERT_TRUE(window.activate());
  window.drain();
  ASSERT_TRUE(xdotool({"keydown", "s"}));
  ASSERT_TRUE(window.wait_for(key(0x1F, true)));
  ASSERT_TRUE(eventually([&] {
    xdotool({"windowactivate", std::to_string(other.window())});
    auto r = test::run_process({"/usr/bin/xdotool", "getwindowfocus"});
    return std::strtoll(r.out.c_str(), nullptr, 10) == other.window();
  }));
  EXPECT_TRUE(window.wait_for(key(0x1F, false)));
  ASSERT_TRUE(xdotool({"keyup", "s"}));

  // The quit hotkey closes the window, and the host lets go of its modifiers.
  ASSERT_TRUE(window.activate());
  window.drain();
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+shift+q"}));
  EXPECT_TRUE(eventually([&] { return window.closed(); }));
  std::multiset<std::int32_t> down, up;
  for (const auto& e : window.last_events()) {
    if (e.tag == InputTag::Key) ((e.b & 1) ? down : up).insert(e.a);
  }
  EXPECT_EQ(down, (std::multiset<std::int32_t>{0x1D, 0x2A, 0x38}));
  EXPECT_EQ(up, down);
}

// --- Cursor and overlay ------------------------------------------------------------------------

TEST(PlayerWindow, TheHostsCursorShapeBecomesTheWindowsCursor) {
  WindowOptions options;
  options.stream_width = 1280;
  options.stream_height = 720;
  options.capture_keys = false;
  PlayerWindow window(options);
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_TRUE(xdotool({"mousemove", "--window", std::to_string(window.id()), "50", "50"}));

  CursorImage image{16, 12, 3, 4, {}};
  for (int i = 0; i < 16 * 12; ++i) image.bgra.insert(image.bgra.end(), {0x20, 0x40, 0xE0, 0xFF});
  window.port().show_cursor(false, image);

  Display display;
  auto cursor_is = [&](auto check) {
    return eventually([&] {
      XFixesCursorImage* c = XFixesGetCursorImage(display.get());
      if (!c) return false;
      const bool good = check(*c);
      XFree(c);
      return good;
    });
  };
  EXPECT_TRUE(cursor_is([](const XFixesCursorImage& c) {
    return c.width == 16 && c.height == 12 && c.xhot == 3 && c.yhot == 4 &&
           (c.pixels[0] & 0xFFFFFFFF) == 0xFFE04020;
  }));
  // Hidden by the host: nothing is drawn over the picture.
  window.port().show_cursor(true, std::nullopt);
  EXPECT_TRUE(cursor_is([](const XFixesCursorImage& c) {
    for (int i = 0; i < c.width * c.height; ++i) {
      if ((c.pixels[i] >> 24) != 0) return false;
    }
    return true;
  }));
  // Shown again: the same shape as before.
  window.port().show_cursor(false, std::nullopt);
  EXPECT_TRUE(cursor_is([](const XFixesCursorImage& c) { return c.width == 16; }));
  // A hot spot beyond the image still changes the shape; the spot is held at its edge.
  CursorImage odd{10, 10, 40, 50, std::vector<std::uint8_t>(10 * 10 * 4, 0xFF)};
  window.port().show_cursor(false, odd);
  EXPECT_TRUE(cursor_is([](const XFixesCursorImage& c) {
    return c.width == 10 && c.height == 10 && c.xhot == 9 && c.yhot == 9;
  }));
  // Pictures larger than any the player makes are not made: the window lives on with the shape
  // it has, and takes the next one that fits.
  for (auto [w, h] : {std::pair{33200u, 4u}, std::pair{4u, 64000u},
                      std::pair{kMaxCursorSide + 1, kMaxCursorSide}}) {
    window.port().show_cursor(
        false, CursorImage{w, h, 0, 0, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0xFF)});
  }
  window.port().show_cursor(false, image);
  EXPECT_TRUE(cursor_is([](const XFixesCursorImage& c) { return c.width == 16; }));
  EXPECT_FALSE(window.closed());
}

TEST(PlayerWindow, TheOverlayShowsItsTextAndTheTitleFollows) {
  WindowOptions options;
  options.stream_width = 1280;
  options.stream_height = 720;
  options.overlay = true;
  options.capture_keys = false;
  PlayerWindow window(options);
  ASSERT_TRUE(window.ok()) << window.error();
  EXPECT_EQ(Display().title(window.id()), "NYRO");

  const std::string title = "NYRO  1280x720 H.264  60 fps  20.0 Mbps";
  window.port().show_stats("60 fps   3.2 ms   20.0 Mbps   H.264", title);
  Display display;
  EXPECT_TRUE(eventually([&] { return display.title(window.id()) == title; }));

  // Text in (205, 242, 43) over the dark box at (12, 12), 340 × 30; nothing of it elsewhere.
  auto text_pixels = [&](int& inside, int& outside) {
    Shot shot;
    shot.pixels = display.screenshot(window.id(), shot.w, shot.h);
    inside = outside = 0;
    for (int y = 0; y < std::min(shot.h, 80); ++y) {
      for (int x = 0; x < std::min(shot.w, 400); ++x) {
        const std::uint32_t p = shot.at(x, y);
        const bool lit = channel(p, 8) > 120 && channel(p, 16) > 100 && channel(p, 0) < 90;
        const bool in_box = x >= 12 && x < 352 && y >= 12 && y < 42;
        if (lit) ++(in_box ? inside : outside);
      }
    }
  };
  int inside = 0, outside = 0;
  EXPECT_TRUE(eventually([&] {
    text_pixels(inside, outside);
    return inside > 40;
  })) << inside;
  EXPECT_EQ(outside, 0);
}

// With no display to reach SDL would fall back to drawing into memory: the player would take the
// stream and show it to nobody. That is an error a person can read, unless they named such a
// driver themselves.
TEST(PlayerWindow, NoDisplayIsAnErrorNotAnInvisibleWindow) {
  const std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  auto create_with = [](const char* driver) {
    setenv("SDL_VIDEODRIVER", driver, 1);
    video::Mailbox mailbox;
    WindowOptions options;
    options.stream_width = 640;
    options.stream_height = 360;
    options.capture_keys = false;
    auto made = Window::create(nullptr, options, mailbox, nullptr);
    return made ? std::string() : made.error();
  };
  setenv("DISPLAY", ":987", 1);  // no server there
  EXPECT_EQ(create_with("x11,offscreen"),
            "cannot create window: no display to show the picture on (no X11 or Wayland display "
            "could be opened)");
  EXPECT_EQ(create_with("offscreen"), "");
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
}  // namespace nyro::client::window
