// The window on a real display with a window manager, fed from fixture files: it opens with
// the title "NYRO", follows the state file, hides on close when asked to stay and comes back
// when shown from another thread, and ends on close otherwise. Screenshots of the main states
// are written to native_shots/ in the working folder for a person to look at.
// gtest before Xlib, whose macros (None, Bool) clash with gtest's names.
#include <gtest/gtest.h>

#include "ui/native/window.h"  // before Xlib, which defines Status as a macro
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on
#include <cairo.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "frame_mark.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/x_pointer.h"

namespace {

using nyro::test::eventually;
using nyro::ui::native::testing::frame_mark;

using namespace std::chrono_literals;

const std::string FIXTURES = std::string(NYRO_SOURCE_DIR) + "/tests/ui/native/fixtures/";

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a state file whole, by renaming, so the window never reads half of it.
void write_state(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".new";
  std::ofstream(tmp, std::ios::binary) << text;
  std::filesystem::rename(tmp, path);
}

std::string with_settings(std::string state, const std::string& lang) {
  const auto at = state.find("\"lang\":\"ar\"");
  if (at != std::string::npos) state.replace(at, 11, "\"lang\":\"" + lang + "\"");
  return state;
}

class XConn {
 public:
  XConn() : d_(XOpenDisplay(nullptr)) {
    // A window that goes away while it is looked at (a closed window still in the window
    // manager's list for a moment) fails that look, not the test program.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~XConn() {
    if (!d_) return;
    for (KeyCode code : keys_) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(d_, code, 2, none, 1);
    }
    XCloseDisplay(d_);
  }
  ::Display* get() const { return d_; }

  // Gives each keysym named a key of its own, from the top of the keys that have none, until
  // this connection ends. xdotool types a character the keyboard lacks by giving a spare key
  // that meaning for each character in turn and taking it back after; a window that reads a
  // key late (a busy machine) then gets another character or none. A character already on a
  // key is typed with that key and nothing changes.
  bool put_on_keys(const std::vector<std::string>& names) {
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(d_, &low, &high);
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(low), high - low + 1, &per);
    if (map == nullptr) return false;
    std::size_t placed = 0;
    for (int code = high; code > low && placed < names.size(); --code) {
      const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - low) * per;
      if (std::any_of(syms, syms + per, [](KeySym s) { return s != NoSymbol; })) continue;
      KeySym sym = XStringToKeysym(names[placed].c_str());
      if (sym == NoSymbol) break;
      KeySym both[2] = {sym, sym};
      XChangeKeyboardMapping(d_, code, 2, both, 1);
      keys_.push_back(static_cast<KeyCode>(code));
      ++placed;
    }
    XFree(map);
    XSync(d_, False);
    return placed == names.size();
  }

  // The managed top-level window titled exactly "NYRO", or 0.
  Window find_nyro() {
    Atom list = XInternAtom(d_, "_NET_CLIENT_LIST", False);
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), list, 0, 1024, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) != Success)
      return 0;
    Window found = 0;
    const auto* windows = reinterpret_cast<Window*>(data);
    for (unsigned long i = 0; i < count && found == 0; ++i)
      if (title(windows[i]) == "NYRO") found = windows[i];
    if (data) XFree(data);
    return found;
  }

  std::string title(Window w) {
    Atom name = XInternAtom(d_, "_NET_WM_NAME", False),
         utf8 = XInternAtom(d_, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d_, w, name, 0, 256, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      out.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return out;
  }

  bool viewable(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }

  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    XFlush(d_);
  }

  // The window's pixels (0xRRGGBB per pixel), with its size.
  std::vector<std::uint32_t> grab(Window w, int& width, int& height) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, w, &a)) return {};
    width = a.width;
    height = a.height;
    XImage* img = XGetImage(d_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return {};
    std::vector<std::uint32_t> px(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) px[y * width + x] = XGetPixel(img, x, y) & 0xFFFFFF;
    XDestroyImage(img);
    return px;
  }

 private:
  ::Display* d_;
  std::vector<KeyCode> keys_;
};

void save_png(const std::vector<std::uint32_t>& px, int w, int h, const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) std::memcpy(data + y * stride, &px[y * w], w * 4);
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

struct Demo {
  nyro::test::PipedChild child;
  std::string state_path;
  std::string out;

  Demo(const std::string& fixture, const std::vector<std::string>& env, const char* view = "0",
       const char* tab = "0") {
    state_path =
        std::filesystem::temp_directory_path() /
        ("nyro_native_state_" + std::to_string(getpid()) + "_" + fixture + view + tab + ".json");
    write_state(state_path, read(FIXTURES + fixture + ".json"));
    child = nyro::test::spawn_piped(
        {NYRO_NATIVE_DEMO, state_path, FIXTURES + "page.html", view, tab}, env);
  }
  ~Demo() {
    if (child.pid > 0) {
      kill(child.pid, SIGTERM);
      waitpid(child.pid, nullptr, 0);
    }
    std::filesystem::remove(state_path);
  }
  // Whether the program printed text (reads what it wrote so far without waiting).
  bool printed(const std::string& text) {
    pollfd p{child.out, POLLIN, 0};
    char buf[4096];
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(child.out, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out.find(text) != std::string::npos;
  }
  void send(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(write(child.in, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // Whether the window said, after the first `from` bytes of its output, that the screen shows
  // a frame of this state and notice.
  bool shown(std::size_t from, const std::string& state, const std::string& notice = "") {
    printed("");
    return out.find("shown " + frame_mark(state, notice) + "\n", from) != std::string::npos;
  }
  // Whether the program ended by itself within the bound, and printed "ended".
  bool ended() {
    int status = 0;
    const bool gone = eventually([&] { return waitpid(child.pid, &status, WNOHANG) == child.pid; });
    if (!gone) return false;
    child.pid = -1;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(child.out, buf, sizeof buf)) > 0)
      out.append(buf, static_cast<std::size_t>(n));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && out.find("ended") != std::string::npos;
  }
};

std::string shots_dir() { return std::filesystem::current_path() / "native_shots"; }

TEST(NativeWindow, OpensFollowsTheStateAndHidesWhenAskedToStay) {
  XConn x;
  ASSERT_NE(x.get(), nullptr);
  Demo demo("idle", {"NYRO_STAY=1"});
  Window w = 0;
  // The suite's first window also waits for fonts and themes to be read from a disk that a busy
  // machine may share: a longer bound than later windows need.
  ASSERT_TRUE(eventually([&] { return (w = x.find_nyro()) != 0 && x.viewable(w); }, 180s));

  // Each main state in both languages: the window shows it within a few snapshots.
  const char* states[] = {
      "idle",    "hosting", "hosting_install", "playing", "waiting", "found", "update_downloading",
      "install", "request", "offer",           "approval"};
  std::vector<std::uint32_t> last;
  int width = 0, height = 0;
  for (const char* lang : {"ar", "en"}) {
    for (const char* state : states) {
      const std::size_t from = demo.out.size();
      const std::string text = with_settings(read(FIXTURES + state + ".json"), lang);
      write_state(demo.state_path, text);
      // The window takes the state on its 250 ms snapshot and says when the screen shows it.
      ASSERT_TRUE(eventually([&] { return demo.shown(from, text); })) << state << " " << lang;
      std::vector<std::uint32_t> now = x.grab(w, width, height);
      ASSERT_FALSE(now.empty());
      EXPECT_NE(now, last) << state << " " << lang;
      save_png(now, width, height, shots_dir() + "/" + state + "_" + lang + ".png");
      last = std::move(now);
    }
  }

  // Closing with NYRO_STAY hides the window; a show from another thread brings it back.
  x.close(w);
  ASSERT_TRUE(eventually([&] { return !x.viewable(w); }));
  demo.send("show");
  ASSERT_TRUE(eventually([&] { return x.viewable(w); }));

  // A notice set from another thread shows at once (the notice row pushes the cards down).
  const std::string idle_en = with_settings(read(FIXTURES + "idle.json"), "en");
  std::size_t from = demo.out.size();
  write_state(demo.state_path, idle_en);
  ASSERT_TRUE(eventually([&] { return demo.shown(from, idle_en); })) << demo.out;
  const std::vector<std::uint32_t> before = x.grab(w, width, height);
  ASSERT_FALSE(before.empty());
  from = demo.out.size();
  demo.send("note Copied from another thread");
  ASSERT_TRUE(eventually([&] { return demo.shown(from, idle_en, "Copied from another thread"); }))
      << demo.out;
  const std::vector<std::uint32_t> noted = x.grab(w, width, height);
  EXPECT_NE(noted, before);
  save_png(noted, width, height, shots_dir() + "/note_en.png");

  // Clicks reach the action drawn under the pointer, also where the Arabic frame mirrored it:
  // the settings button ends 24 from the right in English and starts 24 from the left in Arabic.
  for (const char* lang : {"en", "ar"}) {
    write_state(demo.state_path, with_settings(read(FIXTURES + "idle.json"), lang));
    const int px = std::string(lang) == "en" ? width - 40 : 40;
    auto clicks = [&] {
      demo.printed("");
      std::size_t n = 0;
      for (std::size_t at = 0; (at = demo.out.find("act View(2)", at)) != std::string::npos; ++at)
        ++n;
      return n;
    };
    const std::size_t seen = clicks();
    ASSERT_TRUE(eventually([&] {
      nyro::test::run_process({"xdotool", "mousemove", "--window", std::to_string(w),
                               std::to_string(px), "34", "click", "1"});
      return eventually([&] { return clicks() > seen; }, 300ms);
    })) << lang
        << "\n"
        << demo.out;
  }
}

TEST(NativeWindow, SettingsTabsOnScreen) {
  XConn x;
  ASSERT_NE(x.get(), nullptr);
  for (const char* tab : {"0", "1", "2", "3"}) {
    Demo demo("idle", {}, "2", tab);
    Window w = 0;
    ASSERT_TRUE(eventually([&] { return (w = x.find_nyro()) != 0 && x.viewable(w); }));
    int width = 0, height = 0;
    ASSERT_TRUE(eventually([&] { return demo.shown(0, read(FIXTURES + "idle.json")); }))
        << demo.out;
    const std::vector<std::uint32_t> shot = x.grab(w, width, height);
    ASSERT_FALSE(shot.empty());
    EXPECT_NE(shot[width * 30 + 30], 0u);
    save_png(shot, width, height, shots_dir() + "/settings" + tab + "_ar.png");
    // Without NYRO_STAY a close ends the window's loop.
    x.close(w);
    EXPECT_TRUE(demo.ended()) << demo.out;
  }
}

TEST(NativeWindow, NoDisplayIsAnErrorTheCallerCanFallBackOn) {
  const auto result =
      nyro::test::run_process({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", NYRO_NATIVE_DEMO,
                               FIXTURES + "idle.json", FIXTURES + "page.html"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("NYRO window: GTK cannot open the display"), std::string::npos)
      << result.err;
}

class NoController : public nyro::ui::native::Controller {
 public:
  std::string state_json() override { return "{}"; }
  std::string route(std::string_view, std::string_view, std::string_view) override { return {}; }
  void polled() override {}
  bool stay_when_closed() override { return false; }
};

TEST(NativeWindow, AnotherThreadsGtkLoopIsAnErrorNotAHang) {
  // A thread that owns the main loop, as a tray icon running its own loop does.
  std::atomic<int> step{0};
  std::thread owner([&] {
    g_main_context_acquire(nullptr);
    step = 1;
    while (step.load() != 2) std::this_thread::sleep_for(5ms);
    g_main_context_release(nullptr);
  });
  ASSERT_TRUE(eventually([&] { return step.load() == 1; }));
  const auto status = nyro::ui::native::run(std::make_shared<NoController>());
  step = 2;
  owner.join();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "another thread already runs the GTK main loop");
}

// ---- edit boxes, keys

// The demo window with its own settings folder; with `controller` over the real controller
// state and router of the demo's process, else over a fixture state file.
struct Live {
  nyro::test::PipedChild child;
  std::filesystem::path home;
  std::string state_path;
  std::string out;
  Window w = 0;

  Live(bool controller, const std::string& settings, const char* view, const char* tab,
       const std::string& state_text = {}) {
    home = std::filesystem::temp_directory_path() /
           ("nyro_native_live_" + std::to_string(getpid()) + "_" + std::to_string(++count()));
    std::filesystem::create_directories(home);
    std::ofstream(home / "settings.txt") << settings;
    state_path = (home / "state.json").string();
    if (!controller) write_state(state_path, state_text);
    child = nyro::test::spawn_piped({NYRO_NATIVE_DEMO, controller ? "--controller" : state_path,
                                     FIXTURES + "page.html", view, tab},
                                    {"NYRO_HOME=" + home.string()});
  }
  ~Live() {
    if (child.pid > 0) {
      kill(child.pid, SIGTERM);
      waitpid(child.pid, nullptr, 0);
    }
    std::filesystem::remove_all(home);
  }
  static int& count() {
    static int n = 0;
    return n;
  }
  void drain() {
    pollfd p{child.out, POLLIN, 0};
    char buf[4096];
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(child.out, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  std::size_t count_of(const std::string& text) {
    drain();
    std::size_t n = 0;
    for (std::size_t at = 0; (at = out.find(text, at)) != std::string::npos; ++at) ++n;
    return n;
  }
  bool printed(const std::string& text) { return count_of(text) > 0; }
  void send(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(write(child.in, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  std::string settings_file() { return read((home / "settings.txt").string()); }
  // The last placement printed for a box: x, y, w, h in window pixels, then those of its drawn
  // frame; empty when not placed.
  std::vector<int> box(int field) {
    drain();
    const std::size_t line = out.rfind("boxes");
    if (line == std::string::npos) return {};
    const std::string l = out.substr(line, out.find('\n', line) - line);
    const std::string tag = " " + std::to_string(field) + ":";
    const std::size_t at = l.find(tag);
    if (at == std::string::npos) return {};
    std::vector<int> v;
    std::stringstream in(l.substr(at + tag.size(), l.find(' ', at + 1) - at - tag.size()));
    int n = 0;
    char sep;
    while (in >> n) {
      v.push_back(n);
      in >> sep;
    }
    return v;
  }
  void xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    nyro::test::run_process(args);
  }
  // A click, done once it has reached the window (keys sent after it come after it).
  void click(int x, int y) {
    xdo({"mousemove", "--window", std::to_string(w), std::to_string(x), std::to_string(y), "click",
         "1"});
    EXPECT_TRUE(nyro::test::wait_pointer_free({}, w)) << "the click did not reach the window";
  }
  void key(const std::string& k) { xdo({"key", "--clearmodifiers", k}); }
};

// Waits for the window, then for it to have the keyboard.
void open_window(XConn& x, Live& live) {
  // A window starting on a busy machine (fonts and themes read from a busy disk) may take minutes.
  ASSERT_TRUE(eventually([&] { return (live.w = x.find_nyro()) != 0 && x.viewable(live.w); },
                         std::chrono::minutes(3)))
      << live.out;
  ASSERT_TRUE(eventually([&] {
    const auto r = nyro::test::run_process({"xdotool", "getactivewindow"});
    return r.out.find(std::to_string(live.w)) != std::string::npos;
  }));
}

TEST(NativeWindow, NameBoxSavesTrimmedThroughTheControllerAndKeysReachTheActs) {
  XConn x;
  ASSERT_NE(x.get(), nullptr);
  Live live(/*controller=*/true, "lang=en\n", "2", "0");
  open_window(x, live);
  std::vector<int> name;
  ASSERT_TRUE(eventually([&] { return (name = live.box(5)).size() == 8; })) << live.out;

  // Into the name box, type, and Tab out: the trimmed name is saved once.
  live.click(name[0] + name[2] / 2, name[1] + name[3] / 2);
  live.key("ctrl+a");
  live.xdo({"type", "--delay", "20", "  Gaming PC  "});
  live.key("Tab");
  ASSERT_TRUE(eventually([&] { return live.printed("after name"); })) << live.out;
  EXPECT_EQ(live.count_of("route POST /api/settings"), 1u) << live.out;
  EXPECT_TRUE(live.printed("route POST /api/settings name=Gaming%20PC\n")) << live.out;
  EXPECT_NE(live.settings_file().find("name=Gaming PC\n"), std::string::npos)
      << live.settings_file();
  live.send("state");
  ASSERT_TRUE(eventually([&] { return live.printed("state "); }));
  EXPECT_NE(live.out.find("\"name\":\"Gaming PC\""), std::string::npos) << live.out;

  // A name the settings refuse is sent, and the box shows the saved name again.
  live.click(name[0] + name[2] / 2, name[1] + name[3] / 2);
  live.key("ctrl+a");
  live.xdo({"type", "--delay", "20", "A\"B"});
  live.key("Tab");
  ASSERT_TRUE(eventually([&] { return live.printed("route POST /api/settings name=A%22B\n"); }))
      << live.out;
  ASSERT_TRUE(eventually([&] {
    const std::size_t refused = live.out.find("name=A%22B");
    return live.printed("text 5 Gaming PC\n") &&
           live.out.find("text 5 Gaming PC\n", refused) != std::string::npos;
  })) << live.out;
  EXPECT_NE(live.settings_file().find("name=Gaming PC\n"), std::string::npos);

  // The keyboard is the window's again: Tab walks the hits from the first (the header's "back"
  // button, then the account button) and Enter hands over the focused one's action; Esc goes
  // back to the main view.
  live.key("Tab");
  live.key("Tab");
  live.key("Return");
  ASSERT_TRUE(eventually([&] { return live.printed("act View(1)"); })) << live.out;
  live.key("Escape");
  ASSERT_TRUE(eventually([&] { return live.printed("act View(0)"); })) << live.out;
  EXPECT_EQ(live.count_of("act View(1)"), 1u) << live.out;
  // Leaving the box by Tab saved nothing more.
  EXPECT_EQ(live.count_of("route POST /api/settings"), 2u) << live.out;
}

TEST(NativeWindow, ServerBoxShowsTheSettingAndLeavingItUntouchedSavesNothing) {
  XConn x;
  ASSERT_NE(x.get(), nullptr);
  Live live(/*controller=*/true, "lang=en\nrelay_server=relay.example.org\n", "2", "3");
  open_window(x, live);
  const std::string before = live.settings_file();
  // The relay box may sit below the fold: scroll a notch at a time until it is placed, each
  // notch once the last one has moved the boxes. A notch sent before the last one had shown
  // would move the box after its place was read, and the clicks below would miss it.
  std::vector<int> relay;
  for (int notch = 0; (relay = live.box(6)).size() != 8; ++notch) {
    ASSERT_LT(notch, 10) << "the relay box never came into view\n" << live.out;
    const std::size_t placed = live.count_of("boxes");
    live.xdo({"mousemove", "--window", std::to_string(live.w), "300", "300", "click", "5"});
    ASSERT_TRUE(eventually([&] { return live.count_of("boxes") > placed; }))
        << "a notch of the wheel moved no box\n"
        << live.out;
  }

  // In and out twice, once by Tab and once by a click beside the boxes: nothing is saved.
  for (int i = 0; i < 2; ++i) {
    live.click(relay[0] + relay[2] / 2, relay[1] + relay[3] / 2);
    if (i == 0)
      live.key("Tab");
    else
      live.click(5, 5);
  }
  // Then an action by key, which the window handles after the box was left.
  live.key("Tab");
  live.key("Return");
  ASSERT_TRUE(eventually([&] { return live.printed("act View(0)"); })) << live.out;
  EXPECT_FALSE(live.printed("route POST /api/settings")) << live.out;
  EXPECT_EQ(live.settings_file(), before);
  // The box showed the setting all along.
  EXPECT_TRUE(live.printed("text 6 relay.example.org\n")) << live.out;
  live.send("state");
  ASSERT_TRUE(eventually([&] { return live.printed("state "); }));
  EXPECT_NE(live.out.find("\"relay_server\":\"relay.example.org\""), std::string::npos) << live.out;

  // A changed box that still has the focus is saved before the view changes (here by a click
  // on the header's "back" button, which ends 24 from the right).
  live.click(relay[0] + relay[2] / 2, relay[1] + relay[3] / 2);
  live.key("ctrl+a");
  live.xdo({"type", "--delay", "20", "relay2.example.org"});
  const std::size_t views = live.count_of("act View(0)");
  int width = 0, height = 0;
  ASSERT_FALSE(x.grab(live.w, width, height).empty());
  live.click(width - 40, 34);
  ASSERT_TRUE(eventually([&] { return live.count_of("act View(0)") > views; })) << live.out;
  const std::size_t saved =
      live.out.find("route POST /api/settings relay_server=relay2.example.org");
  ASSERT_NE(saved, std::string::npos) << live.out;
  EXPECT_LT(saved, live.out.rfind("act View(0)")) << live.out;
  EXPECT_NE(live.settings_file().find("relay_server=relay2.example.org\n"), std::string::npos);

  // Closing the window with a changed box still focused keeps what was typed.
  live.click(relay[0] + relay[2] / 2, relay[1] + relay[3] / 2);
  live.key("ctrl+a");
  live.xdo({"type", "--delay", "20", "relay3.example.org"});
  // Closed once the box holds it: the close comes straight from this connection, while the keys
  // go through the server's input queue, which a busy machine empties late.
  ASSERT_TRUE(eventually([&] { return live.printed("text 6 relay3.example.org\n"); })) << live.out;
  x.close(live.w);
  ASSERT_TRUE(eventually([&] { return live.printed("ended"); })) << live.out;
  EXPECT_NE(live.settings_file().find("relay_server=relay3.example.org\n"), std::string::npos);
}

// A fixture state in a language and theme, with this PC's name set in that language.
std::string themed(std::string state, const std::string& lang, const std::string& theme) {
  state = with_settings(std::move(state), lang);
  const auto name = state.find("\"name\":\"\",\"intro\"");
  if (name != std::string::npos)
    state.replace(name, 9,
                  std::string("\"name\":\"") + (lang == "ar" ? "حاسوب الصالة" : "Den PC") + "\"");
  const auto at = state.find("\"theme\":\"dark\"");
  if (at != std::string::npos) state.replace(at, 14, "\"theme\":\"" + theme + "\"");
  return state;
}

// Enter in the authenticator box carries out the step of the form it is drawn in: the code of
// a waiting sign-in, the set-up's confirmation, or switching the codes off.
TEST(NativeWindow, EnterInTheAuthenticatorBoxTakesItsFormsStep) {
  XConn x;
  ASSERT_NE(x.get(), nullptr);
  struct Case {
    const char* fixture;
    const char* act;
  };
  const Case cases[] = {{"cloud_awaiting", "act Totp(login)\n"},
                        {"cloud_totp_setup", "act Totp(confirm)\n"},
                        {"cloud_totp_on", "act Totp(off)\n"}};
  for (const Case& c : cases) {
    for (const char* lang : {"en", "ar"}) {
      {
        Live live(false, "", "1", "0", with_settings(read(FIXTURES + c.fixture + ".json"), lang));
        open_window(x, live);
        std::vector<int> box;
        ASSERT_TRUE(eventually([&] { return (box = live.box(12)).size() == 8; })) << live.out;
        // Typed again when the keys went elsewhere (the box took the focus late).
        ASSERT_TRUE(eventually([&] {
          live.click(box[0] + box[2] / 2, box[1] + box[3] / 2);
          live.key("ctrl+a");
          live.xdo({"type", "--delay", "20", "123456"});
          return eventually([&] { return live.printed("text 12 123456\n"); }, 5s);
        })) << live.out;
        live.key("Return");
        ASSERT_TRUE(eventually([&] { return live.printed("act Totp("); })) << live.out;
        EXPECT_EQ(live.count_of("act Totp("), 1u) << c.fixture << " " << lang << "\n" << live.out;
        EXPECT_TRUE(live.printed(c.act)) << c.fixture << " " << lang << "\n" << live.out;
      }
      ASSERT_TRUE(eventually([&] { return x.find_nyro() == 0; }));
    }
  }
}

TEST(NativeWindow, BoxesSitInTheirFramesMirroredInArabic) {
  XConn x;
  ASSERT_NE(x.get(), nullptr);
  ASSERT_TRUE(x.put_on_keys({"Arabic_seen", "Arabic_lam", "Arabic_alef", "Arabic_meem"}));
  // The join box on the main view and the name box in settings, in each language and theme.
  struct Shot {
    const char* view;
    int field;
  };
  std::map<std::string, std::vector<int>> seen;
  int width = 0, height = 0;
  for (const Shot shot : {Shot{"0", 0}, Shot{"2", 5}}) {
    for (const char* lang : {"en", "ar"}) {
      for (const char* theme : {"dark", "light"}) {
        {
          const std::string state = themed(read(FIXTURES + "idle.json"), lang, theme);
          Live live(false, "", shot.view, "0", state);
          open_window(x, live);
          std::vector<int> box;
          ASSERT_TRUE(eventually([&] { return (box = live.box(shot.field)).size() == 8; }))
              << live.out;
          // The screen is looked at once it shows the frame with the box placed (and, in the
          // join box, with what was typed).
          std::string after = "boxes";
          if (shot.field == 0) {
            const std::string typed = std::string(lang) == "ar" ? "سلام 123" : "NYRO-ABCD";
            after = "text 0 " + typed + "\n";
            // Typed again when the keys went elsewhere (the box took the focus late).
            ASSERT_TRUE(eventually([&] {
              live.click(box[0] + 4, box[1] + box[3] / 2);
              live.key("ctrl+a");
              live.xdo({"type", "--delay", "20", typed});
              return eventually([&] { return live.printed(after); }, 5s);
            })) << live.out;
          }
          const std::string mark = "shown " + frame_mark(state, "") + "\n";
          ASSERT_TRUE(eventually([&] {
            live.drain();
            const std::size_t at = live.out.rfind(after);
            return at != std::string::npos && live.out.find(mark, at) != std::string::npos;
          })) << live.out;
          const std::vector<std::uint32_t> pic = x.grab(live.w, width, height);
          ASSERT_FALSE(pic.empty());
          save_png(pic, width, height,
                   shots_dir() + "/box" + std::to_string(shot.field) + "_" + lang + "_" + theme +
                       ".png");
          // The frame's top and bottom edges show above and below the box (a box taller than its
          // frame would cover them).
          const bool light = std::string(theme) == "light";
          const std::uint32_t inside = light ? 0xe3e5d9 : 0x0d0d0d,
                              card = light ? 0xfbfbf7 : 0x151515;
          auto edge_at = [&](int from, int to) {
            const int cx = box[0] + box[2] / 2;
            for (int y = from; y <= to; ++y) {
              const std::uint32_t c = pic[static_cast<std::size_t>(y * width + cx)];
              if (c != inside && c != card) return true;
            }
            return false;
          };
          EXPECT_TRUE(edge_at(box[5] - 1, box[5] + 2)) << shot.field << lang << theme;
          EXPECT_TRUE(edge_at(box[5] + box[7] - 2, box[5] + box[7] + 1))
              << shot.field << lang << theme;
          box.push_back(width);
          seen[std::to_string(shot.field) + "_" + lang + "_" + theme] = box;
        }
        // The next window is not taken for this one on its way out.
        ASSERT_TRUE(eventually([&] { return x.find_nyro() == 0; }));
      }
    }
  }
  for (const auto& [name, b] : seen) {
    ASSERT_EQ(b.size(), 9u) << name;
    const int width_px = b[8];
    // The box fills its frame but for a 12-pixel margin each side, centred in its height.
    EXPECT_NEAR(b[0], b[4] + 12, 1) << name;
    EXPECT_NEAR(b[0] + b[2], b[4] + b[6] - 12, 1) << name;
    EXPECT_NEAR(b[1] + b[3] / 2.0, b[5] + b[7] / 2.0, 1) << name;
    // Arabic mirrors the layout: the name box's frame ends a settings row at its left, the
    // join box starts the join row at its right.
    const bool arabic = name.substr(2, 2) == "ar";
    const bool name_box = name[0] == '5';
    const bool left_half = b[4] + b[6] / 2 < width_px / 2;
    EXPECT_EQ(left_half, arabic == name_box) << name;
  }
}

}  // namespace
