// The control centre as a person starts it on a desktop: `nyro ui` opens its own window (not a
// browser) with the tray icon on the same loop, hides on close when it is to stay online, comes
// back on "/api/show", draws the host's PIN in either language, and on a plain close stops its
// children and ends with code 0.
// gtest before Xlib, whose macros (None, Bool) clash with gtest's names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on
#include <cairo.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace nyro::test {
namespace {

using namespace std::chrono_literals;

const std::string kBase = "http://127.0.0.1:47811";

std::string curl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"curl", "-s", "--max-time", "30", "-H", "Host: 127.0.0.1:47811"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv).out;
}
std::string get_state() { return curl({kBase + "/api/state"}); }
std::string post(const std::string& path, const std::string& body) {
  return curl({"-H", "Origin: " + kBase, "--data-binary", body, kBase + path});
}

// The host's PIN in the state JSON, empty while there is none.
std::string pin_of(const std::string& state) {
  std::smatch m;
  static const std::regex kPin("\"pin\":\"([0-9]{6})\"");
  return std::regex_search(state, m, kPin) ? m[1].str() : std::string();
}

class X {
 public:
  X() : d_(XOpenDisplay(nullptr)) {
    // A window that went away (the controller ended) fails the check that looked at it instead
    // of ending the test program.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~X() {
    if (d_) XCloseDisplay(d_);
  }
  bool open() const { return d_ != nullptr; }

  // The managed top-level window titled exactly "NYRO", or 0.
  Window find_nyro() {
    std::vector<Window> found;
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_CLIENT_LIST", False), 0,
                           1024, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) != Success)
      return 0;
    Window nyro = 0;
    const auto* windows = reinterpret_cast<Window*>(data);
    for (unsigned long i = 0; i < count && nyro == 0; ++i)
      if (title(windows[i]) == "NYRO") nyro = windows[i];
    if (data) XFree(data);
    return nyro;
  }

  bool viewable(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }

  // What the window manager sends when the user clicks the close button.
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

  // The window's pixels (0xRRGGBB) and size; empty when it cannot be read.
  std::vector<std::uint32_t> grab(Window w, int& width, int& height) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) return {};
    XImage* img = XGetImage(d_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return {};
    width = a.width;
    height = a.height;
    std::vector<std::uint32_t> px(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) px[y * width + x] = XGetPixel(img, x, y) & 0xFFFFFF;
    XDestroyImage(img);
    return px;
  }

 private:
  std::string title(Window w) {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(d_, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      out.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return out;
  }

  ::Display* d_;
};

void save_png(const std::vector<std::uint32_t>& px, int w, int h, const std::string& name) {
  const std::filesystem::path dir = std::filesystem::current_path() / "controller_shots";
  std::filesystem::create_directories(dir);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) std::memcpy(data + y * stride, &px[y * w], w * 4);
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, (dir / name).c_str());
  cairo_surface_destroy(s);
}

// A running `nyro ui` with a temporary configuration; killed at the end if still running.
class Ui {
 public:
  Ui(const TempHome& home, bool stay) {
    std::vector<std::string> env = {"HOME=" + home.root().string(),
                                    "XDG_CONFIG_HOME=" + (home.root() / "xdg").string(),
                                    "XDG_DATA_HOME=" + (home.root() / "data").string()};
    if (stay) env.push_back("NYRO_STAY=1");
    child_ = spawn_piped({NYRO_BINARY, "ui"}, env);
    close(child_.in);
  }
  ~Ui() {
    if (child_.pid > 0) {
      kill(child_.pid, SIGKILL);
      waitpid(child_.pid, nullptr, 0);
    }
    close(child_.out);
    close(child_.err);
  }
  pid_t pid() const { return child_.pid; }
  bool running() { return child_.pid > 0 && waitpid(child_.pid, nullptr, WNOHANG) == 0; }
  // Waits for the end; the exit code, or -1 when it did not end normally within the bound.
  int ended() {
    int status = 0;
    if (!eventually([&] { return waitpid(child_.pid, &status, WNOHANG) == child_.pid; })) return -1;
    child_.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // What it wrote on standard error so far.
  std::string errors() {
    pollfd p{child_.err, POLLIN, 0};
    char buf[4096];
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(child_.err, buf, sizeof buf);
      if (n <= 0) break;
      err_.append(buf, static_cast<std::size_t>(n));
    }
    return err_;
  }

 private:
  PipedChild child_;
  std::string err_;
};

// The tray icon's menu as the desktop's item host reaches it: the session bus name that `pid`
// exports it on, and the ids of its labelled items in order ("open", then "quit").
struct TrayMenu {
  std::string bus;
  std::vector<std::string> items;
};

std::string gdbus(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"gdbus", "call", "--session"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv).out;
}

TrayMenu tray_menu(pid_t pid) {
  static const std::regex kName("':[0-9.]+'"), kItem("\\(([0-9]+), \\{'label': <");
  const std::string names =
      gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
             "org.freedesktop.DBus.ListNames"});
  for (std::sregex_iterator it(names.begin(), names.end(), kName), end; it != end; ++it) {
    const std::string name = it->str().substr(1, it->str().size() - 2);
    const std::string owner =
        gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
               "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name});
    if (owner != "(uint32 " + std::to_string(pid) + ",)\n") continue;
    const std::string layout =
        gdbus({"--dest", name, "--object-path", "/org/ayatana/NotificationItem/nyro/Menu",
               "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"});
    TrayMenu menu{name, {}};
    for (std::sregex_iterator item(layout.begin(), layout.end(), kItem), stop; item != stop; ++item)
      menu.items.push_back((*item)[1].str());
    if (!menu.items.empty()) return menu;
  }
  return {};
}

// A click on a menu item, as the item host passes it on.
void click(const TrayMenu& menu, const std::string& item) {
  gdbus({"--dest", menu.bus, "--object-path", "/org/ayatana/NotificationItem/nyro/Menu", "--method",
         "com.canonical.dbusmenu.Event", item, "clicked", "<int32 0>", "0"});
}

using Picture = std::vector<std::uint32_t>;

// The window's picture once it has stopped changing for longer than the window's 250 ms state
// tick and met `wanted`; empty when that did not happen within the bound.
Picture settled(X& x, Window w, int& width, int& height,
                const std::function<bool(const Picture&)>& wanted) {
  Picture last;
  auto since = std::chrono::steady_clock::now();
  Picture out;
  eventually([&] {
    Picture now = x.grab(w, width, height);
    if (now.empty() || now != last) {
      last = std::move(now);
      since = std::chrono::steady_clock::now();
      return false;
    }
    if (std::chrono::steady_clock::now() - since < 800ms || !wanted(last)) return false;
    out = last;
    return true;
  });
  return out;
}

// Pixels of the accent colour (the filled sign-in button) in the header's left or right third.
int accent_in_header(const Picture& px, int width, bool left) {
  constexpr std::uint32_t kAccent = 0xc9f02e;
  const int x0 = left ? 0 : width - width / 3, x1 = left ? width / 3 : width;
  int n = 0;
  for (int y = 0; y < 60 && static_cast<std::size_t>(y * width) < px.size(); ++y)
    for (int x = x0; x < x1; ++x) n += px[static_cast<std::size_t>(y * width + x)] == kAccent;
  return n;
}

// The header as each language lays it out: the filled sign-in button sits at the left in Arabic
// (the layout mirrored) and at the right in English; the logo's thin outline at the other end
// holds far fewer accent pixels than the button.
bool laid_out_arabic(const Picture& px, int width) {
  const int left = accent_in_header(px, width, true), right = accent_in_header(px, width, false);
  return left > 500 && left > 3 * right;
}
bool laid_out_english(const Picture& px, int width) {
  const int left = accent_in_header(px, width, true), right = accent_in_header(px, width, false);
  return right > 500 && right > 3 * left;
}

TEST(ControllerWindow, StaysOnlineHiddenComesBackAndDrawsThePin) {
  TempHome home;
  X x;
  ASSERT_TRUE(x.open());
  Ui ui(home, /*stay=*/true);
  Window w = 0;
  ASSERT_TRUE(eventually([&] { return (w = x.find_nyro()) != 0 && x.viewable(w); })) << ui.errors();
  EXPECT_EQ(ui.errors().find("NYRO window:"), std::string::npos) << ui.errors();

  int width = 0, height = 0;
  const Picture idle =
      settled(x, w, width, height, [&](const Picture& p) { return laid_out_arabic(p, width); });
  ASSERT_FALSE(idle.empty());
  save_png(idle, width, height, "idle_ar.png");

  // Closing only hides it; the controller goes on and shows it again when asked.
  x.close(w);
  ASSERT_TRUE(eventually([&] { return !x.viewable(w); }));
  EXPECT_TRUE(ui.running());
  post("/api/show", "");
  ASSERT_TRUE(eventually([&] { return x.viewable(w); }));

  // The host's PIN, in Arabic, then in English.
  post("/api/host/start", "");
  std::string pin;
  ASSERT_TRUE(eventually([&] { return !(pin = pin_of(get_state())).empty(); })) << get_state();
  const Picture arabic = settled(x, w, width, height, [&](const Picture& p) {
    return p != idle && laid_out_arabic(p, width);
  });
  ASSERT_FALSE(arabic.empty());
  save_png(arabic, width, height, "host_ar.png");
  EXPECT_NE(post("/api/settings", "lang=en").find("\"lang\":\"en\""), std::string::npos);
  const Picture english =
      settled(x, w, width, height, [&](const Picture& p) { return laid_out_english(p, width); });
  ASSERT_FALSE(english.empty());
  save_png(english, width, height, "host_en.png");
  // For the person looking at the pictures.
  std::ofstream(std::filesystem::current_path() / "controller_shots" / "pin.txt") << pin << "\n";
}

TEST(ControllerWindow, ClosingForGoodStopsTheChildrenAndEndsWithZero) {
  TempHome home;
  X x;
  ASSERT_TRUE(x.open());
  Ui ui(home, /*stay=*/false);
  Window w = 0;
  ASSERT_TRUE(eventually([&] { return (w = x.find_nyro()) != 0 && x.viewable(w); })) << ui.errors();
  post("/api/host/start", "");
  ASSERT_TRUE(eventually([&] { return !pin_of(get_state()).empty(); })) << get_state();
  const std::vector<pid_t> children = children_of(ui.pid());
  ASSERT_FALSE(children.empty());

  x.close(w);
  EXPECT_EQ(ui.ended(), 0) << ui.errors();
  for (pid_t child : children) EXPECT_TRUE(eventually([&] { return !alive(child); })) << child;
}

TEST(ControllerWindow, TrayIconSharesTheWindowsLoopItsOpenShowsAndItsQuitEnds) {
  TempHome home;
  X x;
  ASSERT_TRUE(x.open());
  Ui ui(home, /*stay=*/true);
  Window w = 0;
  ASSERT_TRUE(eventually([&] { return (w = x.find_nyro()) != 0 && x.viewable(w); })) << ui.errors();
  TrayMenu menu;
  ASSERT_TRUE(eventually([&] { return (menu = tray_menu(ui.pid())).items.size() == 2; }));
  post("/api/host/start", "");
  ASSERT_TRUE(eventually([&] { return !pin_of(get_state()).empty(); })) << get_state();
  const std::vector<pid_t> children = children_of(ui.pid());
  ASSERT_FALSE(children.empty());

  x.close(w);
  ASSERT_TRUE(eventually([&] { return !x.viewable(w); }));
  click(menu, menu.items[0]);
  ASSERT_TRUE(eventually([&] { return x.viewable(w); }));
  // Quit runs on the window's own thread: it stops the children and ends the process.
  click(menu, menu.items[1]);
  EXPECT_EQ(ui.ended(), 0) << ui.errors();
  for (pid_t child : children) EXPECT_TRUE(eventually([&] { return !alive(child); })) << child;
}

}  // namespace
}  // namespace nyro::test
