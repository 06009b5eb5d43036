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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/eventually.h"
#include "support/process.h"

namespace {

using nyro::test::eventually;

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
  XConn() : d_(XOpenDisplay(nullptr)) {}
  ~XConn() {
    if (d_) XCloseDisplay(d_);
  }
  ::Display* get() const { return d_; }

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
  ASSERT_TRUE(eventually([&] { return (w = x.find_nyro()) != 0 && x.viewable(w); }));

  // Each main state in both languages: the window shows it within a few snapshots.
  const char* states[] = {"idle",    "hosting", "playing", "waiting", "found", "update_downloading",
                          "install", "request", "offer",   "approval"};
  std::vector<std::uint32_t> last;
  int width = 0, height = 0;
  for (const char* lang : {"ar", "en"}) {
    for (const char* state : states) {
      write_state(demo.state_path, with_settings(read(FIXTURES + state + ".json"), lang));
      std::vector<std::uint32_t> now;
      // The window repaints on its 250 ms snapshot; wait for a picture that differs from the
      // last one and then stays the same for two grabs.
      ASSERT_TRUE(eventually([&] {
        std::vector<std::uint32_t> a = x.grab(w, width, height);
        std::this_thread::sleep_for(300ms);
        std::vector<std::uint32_t> b = x.grab(w, width, height);
        if (a.empty() || a != b || a == last) return false;
        now = std::move(a);
        return true;
      })) << state
          << " " << lang;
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
  write_state(demo.state_path, with_settings(read(FIXTURES + "idle.json"), "en"));
  std::vector<std::uint32_t> before;
  ASSERT_TRUE(eventually([&] {
    before = x.grab(w, width, height);
    return !before.empty() && before != last;
  }));
  ASSERT_TRUE(eventually([&] {
    const auto a = x.grab(w, width, height);
    std::this_thread::sleep_for(300ms);
    return !a.empty() && a == x.grab(w, width, height) && (before = a, true);
  }));
  demo.send("note Copied from another thread");
  std::vector<std::uint32_t> noted;
  ASSERT_TRUE(eventually([&] {
    noted = x.grab(w, width, height);
    return !noted.empty() && noted != before;
  }));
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
    std::vector<std::uint32_t> shot;
    ASSERT_TRUE(eventually([&] {
      std::vector<std::uint32_t> a = x.grab(w, width, height);
      std::this_thread::sleep_for(300ms);
      shot = x.grab(w, width, height);
      return !a.empty() && a == shot && a[width * 30 + 30] != 0;
    }));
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

}  // namespace
