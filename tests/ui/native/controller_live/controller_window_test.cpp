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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/hit_dump.h"
#include "support/line_process.h"
#include "support/player_screen.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "support/x_pointer.h"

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

  // What another X client (or a window manager killing the window) does: the window is gone
  // without any close asked for.
  void destroy(Window w) {
    XDestroyWindow(d_, w);
    XFlush(d_);
  }

  // The window's pixels (0xRRGGBB) and size, of its part on the screen when it reaches past
  // the screen's edge; empty when it cannot be read.
  std::vector<std::uint32_t> grab(Window w, int& width, int& height) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) return {};
    int left = 0, top = 0;
    Window child;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &left, &top, &child);
    const int seen_w = std::min(a.width, DisplayWidth(d_, DefaultScreen(d_)) - left);
    const int seen_h = std::min(a.height, DisplayHeight(d_, DefaultScreen(d_)) - top);
    if (seen_w <= 0 || seen_h <= 0) return {};
    XImage* img = XGetImage(d_, w, 0, 0, seen_w, seen_h, AllPlanes, ZPixmap);
    if (!img) return {};
    width = seen_w;
    height = seen_h;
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
  Ui(const TempHome& home, bool stay, std::vector<std::string> env = {}) {
    env.push_back("HOME=" + home.root().string());
    env.push_back("XDG_CONFIG_HOME=" + (home.root() / "xdg").string());
    env.push_back("XDG_DATA_HOME=" + (home.root() / "data").string());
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

// A click, done once it has reached the window (keys sent after it come after it).
void click_at(Window w, int x, int y) {
  std::vector<std::string> argv = click_words(w, x, y);
  argv.insert(argv.begin(), "xdotool");
  run_process(argv);
  EXPECT_TRUE(wait_pointer_free({}, w)) << "the click did not reach the window";
}
// A spot that never came is not clicked (the check that waited for it has failed already).
void click(Window w, const Spot& s) {
  if (!s.name.empty()) click_at(w, s.x + s.w / 2, s.y + s.h / 2);
}

std::string settings_text(const TempHome& home) {
  std::ifstream in(home.dir() / "settings.txt");
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The window's picture for the person looking at the screenshots, once it holds still.
void keep_picture(X& x, Window w, const std::string& name) {
  int width = 0, height = 0;
  const Picture p = settled(x, w, width, height, [](const Picture&) { return true; });
  ASSERT_FALSE(p.empty()) << name;
  save_png(p, width, height, name);
}

// True while the window shows no popup.
bool no_popup(const std::filesystem::path& dump) {
  for (const Spot& s : spots(dump))
    if (s.name.starts_with("Popup(")) return false;
  return true;
}

// Opens the settings (the join box of the main view hidden) and sizes the window to `width` x
// `height` there, with the language popup open while it does when `popup` (closed again with
// Escape once the window has taken the size).
void shrink_in_settings(Window w, const std::filesystem::path& dump, int width, int height,
                        bool popup) {
  click(w, wait_spot(dump, "View(2)"));
  ASSERT_FALSE(wait_spot(dump, "Choose(lang)").name.empty());
  if (popup) {
    click(w, wait_spot(dump, "Choose(lang)"));
    ASSERT_FALSE(wait_spot(dump, "Popup(0)").name.empty());
  }
  run_process(
      {"xdotool", "windowsize", std::to_string(w), std::to_string(width), std::to_string(height)});
  ASSERT_TRUE(eventually([&] {
    const Spot back = wait_spot(dump, "View(0)");
    return back.x + back.w <= width && back.w > 0;
  }));
  if (popup) {
    run_process({"xdotool", "key", "Escape"});
    ASSERT_TRUE(eventually([&] { return no_popup(dump); }));
  }
}

// A choice whose popup opens over an edit box: the settings tab it is on, its popup's entry to
// click, the picture kept of the open popup, and the line that entry saves.
struct OverBox {
  std::string tab, choice, entry, picture, saved;
};

// Opens the popup of `c.choice` and clicks its entry in the entry's upper part, where the box lay
// over it; the entry's line then stands in the settings file. The tab is clicked while the choice
// does not show, and the choice again should a click come while the window still takes its new
// size or still shows the last popup's frame.
void choose_over_box(X& x, Window w, const TempHome& home, const std::filesystem::path& dump,
                     const OverBox& c) {
  const auto popup_shown = [&] { return find_spot(dump, "Popup(1)").has_value(); };
  ASSERT_TRUE(eventually([&] {
    if (!find_spot(dump, c.choice)) {
      click(w, wait_spot(dump, c.tab));
      return false;
    }
    click(w, wait_spot(dump, c.choice));
    return eventually(popup_shown, 2s);
  })) << c.choice;
  const Spot entry = wait_spot(dump, c.entry);
  ASSERT_FALSE(entry.name.empty()) << c.choice;
  keep_picture(x, w, c.picture);
  click_at(w, entry.x + entry.w / 2, entry.y + entry.h / 4);
  EXPECT_TRUE(eventually([&] { return settings_text(home).find(c.saved) != std::string::npos; }))
      << settings_text(home);
}

// Clicks on the drawn actions, as a person makes them: the gamepad switch in the settings, a
// choice popup in both languages, the share button, and the kick button of a real player.
TEST(ControllerWindow, ClicksCarryOutTheirActionsInBothLanguages) {
  TempHome home;
  X x;
  ASSERT_TRUE(x.open());
  const std::filesystem::path dump = home.root() / "hits.txt";
  Ui ui(home, /*stay=*/true, {"NYRO_HIT_DUMP=" + dump.string()});
  Window w = 0;
  ASSERT_TRUE(eventually([&] { return (w = x.find_nyro()) != 0 && x.viewable(w); })) << ui.errors();
  ASSERT_NE(post("/api/settings", "lang=en").find("\"lang\":\"en\""), std::string::npos);
  int width = 0, height = 0;
  ASSERT_FALSE(settled(x, w, width, height, [&](const Picture& p) {
                 return laid_out_english(p, width);
               }).empty());

  // The settings view, the pad tab, the gamepad switch: off in the file and in the state.
  click(w, wait_spot(dump, "View(2)"));
  click(w, wait_spot(dump, "Tab(1)"));
  const Spot english = wait_spot(dump, "Toggle(gamepad)");
  ASSERT_FALSE(english.name.empty()) << ui.errors();
  click(w, english);
  EXPECT_TRUE(eventually([&] {
    return settings_text(home).find("gamepad=0") != std::string::npos;
  })) << settings_text(home);
  EXPECT_NE(get_state().find("\"gamepad\":\"0\""), std::string::npos);

  // A choice opens a popup below its row; a click on an entry saves it.
  click(w, wait_spot(dump, "Choose(quit_hold)"));
  const Spot entry = wait_spot(dump, "Popup(2)");
  ASSERT_FALSE(entry.name.empty());
  keep_picture(x, w, "popup_en.png");
  click(w, entry);
  EXPECT_TRUE(eventually([&] {
    return settings_text(home).find("quit_hold=2000") != std::string::npos;
  })) << settings_text(home);

  // In Arabic the switch sits mirrored, and the same click turns it back on.
  post("/api/settings", "lang=ar");
  const Spot arabic = wait_spot(
      dump, [&](const Spot& s) { return s.name == "Toggle(gamepad)" && s.x < width / 2; });
  ASSERT_FALSE(arabic.name.empty());
  EXPECT_NEAR(arabic.x, width - english.x - english.w, 2);
  click(w, arabic);
  EXPECT_TRUE(eventually([&] {
    return settings_text(home).find("gamepad=1") != std::string::npos;
  })) << settings_text(home);

  // The popup in Arabic; a click outside it closes it and changes nothing, not even the switch
  // beneath the click.
  click(w, wait_spot(dump, "Choose(quit_hold)"));
  ASSERT_FALSE(wait_spot(dump, "Popup(0)").name.empty());
  keep_picture(x, w, "popup_ar.png");
  const std::string before = settings_text(home);
  click(w, wait_spot(dump, "Toggle(rumble)"));
  EXPECT_TRUE(eventually([&] { return no_popup(dump); }));
  EXPECT_EQ(settings_text(home), before);

  // Back on the main screen, the share button starts the host and its PIN shows.
  click(w, wait_spot(dump, "View(0)"));
  // The install notice put away for this run leaves the share card room for a player's row.
  click(w, wait_spot(dump, "InstallLater"));
  EXPECT_TRUE(eventually([&] {
    for (const Spot& s : spots(dump))
      if (s.name == "InstallLater") return false;
    return true;
  }));
  click(w, wait_spot(dump, "Sharing"));
  std::string pin;
  ASSERT_TRUE(eventually([&] { return !(pin = pin_of(get_state())).empty(); })) << get_state();
  keep_picture(x, w, "sharing_ar.png");

  // The window picker opens under its box; the whole screen is the present choice.
  click(w, wait_spot(dump, "ShareWindow"));
  const Spot whole = wait_spot(dump, "Popup(0)");
  ASSERT_FALSE(whole.name.empty());
  keep_picture(x, w, "picker_ar.png");
  click(w, whole);
  EXPECT_TRUE(eventually([&] { return no_popup(dump); }));

  // A real player joins with that PIN; its row shows with a kick button, which removes it.
  PlayerScreen screen;
  ASSERT_FALSE(screen.display().empty());
  std::filesystem::create_directories(home.root() / "player");
  LineProcess player(
      {NYRO_BINARY, "play", "127.0.0.1", "--pin", pin, "--no-prompt"},
      {"NYRO_HOME=" + (home.root() / "player").string(), "DISPLAY=" + screen.display()},
      /*capture_errors=*/true);
  ASSERT_TRUE(player.wait_line("@connected ", 60s)) << player.output();
  const Spot kick = wait_spot(dump, [](const Spot& s) {
    return s.name.starts_with("Guest(") && s.name.ends_with(",kick)");
  });
  ASSERT_FALSE(kick.name.empty()) << get_state();
  keep_picture(x, w, "guest_ar.png");
  click(w, kick);
  EXPECT_TRUE(eventually([&] { return get_state().find("\"guests\":[]") != std::string::npos; }))
      << get_state();
  EXPECT_TRUE(player.wait_exit(60s).has_value());
}


// At the smallest size, the entries of a popup that opens over an edit box (the language over
// the device name, the hold time over the quit key) take their clicks, in both languages; a
// box shown again after a resize sits in its field, not over the button beside it.
TEST(ControllerWindow, PopupEntriesOverEditBoxesTakeTheirClicksAtTheSmallestSize) {
  TempHome home;
  X x;
  ASSERT_TRUE(x.open());
  const std::filesystem::path dump = home.root() / "hits.txt";
  Ui ui(home, /*stay=*/true, {"NYRO_HIT_DUMP=" + dump.string()});
  Window w = 0;
  ASSERT_TRUE(eventually([&] { return (w = x.find_nyro()) != 0 && x.viewable(w); })) << ui.errors();
  // The join box is shown at the first size, then hidden in the settings, where the window
  // shrinks to the smallest size while a popup is open.
  ASSERT_FALSE(wait_spot(dump, "Join").name.empty());
  // At the full width first, where the join box is at its widest.
  run_process({"xdotool", "windowsize", std::to_string(w), "1320", "860"});
  ASSERT_TRUE(eventually([&] {
    for (const Spot& s : spots(dump))
      if (s.x + s.w > 1200) return true;
    return false;
  }));
  ASSERT_NO_FATAL_FAILURE(shrink_in_settings(w, dump, 960, 640, /*popup=*/true));
  // Arabic: the language popup; its "English" entry lies over the device-name box.
  ASSERT_NO_FATAL_FAILURE(
      choose_over_box(x, w, home, dump,
                      {"Tab(0)", "Choose(lang)", "Popup(1)", "popup_over_box_ar.png", "lang=en"}));
  // English: the hold-time popup over the quit-key box.
  ASSERT_NO_FATAL_FAILURE(choose_over_box(
      x, w, home, dump,
      {"Tab(1)", "Choose(quit_hold)", "Popup(2)", "popup_over_box_en.png", "quit_hold=2000"}));

  // Back on the main view the join box takes its field at this size: the join button beside it
  // shows its accent fill, not the box drawn over it.
  click(w, wait_spot(dump, "View(0)"));
  Spot join;
  ASSERT_TRUE(eventually([&] {
    join = wait_spot(dump, "Join");
    return join.x + join.w <= 960 && join.w > 0;
  }));
  int width = 0, height = 0;
  const Picture main_view = settled(x, w, width, height, [&](const Picture& p) {
    return p[static_cast<std::size_t>((join.y + join.h / 2) * width + join.x + 6)] != 0;
  });
  ASSERT_FALSE(main_view.empty());
  save_png(main_view, width, height, "join_after_resize_en.png");
  const std::uint32_t beside = main_view[static_cast<std::size_t>((join.y + 6) * width + join.x + join.w / 4)];
  EXPECT_EQ(beside, 0xc9f02eu) << std::hex << beside;
}

// A window destroyed from outside is a close: the controller ends with code 0, or, staying
// online, goes on and makes a new window on "/api/show"; GTK complains of nothing either way.
TEST(ControllerWindow, AWindowDestroyedFromOutsideEndsOrComesBackAnew) {
  for (const bool stay : {false, true}) {
    SCOPED_TRACE(stay ? "staying online" : "not staying");
    TempHome home;
    X x;
    ASSERT_TRUE(x.open());
    Ui ui(home, stay);
    Window w = 0;
    ASSERT_TRUE(eventually([&] { return (w = x.find_nyro()) != 0 && x.viewable(w); }))
        << ui.errors();
    x.destroy(w);
    if (!stay) {
      EXPECT_EQ(ui.ended(), 0) << ui.errors();
    } else {
      // Still serving, without a window, until asked to show one.
      ASSERT_TRUE(eventually([&] { return x.find_nyro() == 0; }));
      EXPECT_NE(get_state().find("\"play\""), std::string::npos);
      EXPECT_TRUE(ui.running());
      post("/api/show", "");
      Window again = 0;
      ASSERT_TRUE(eventually([&] { return (again = x.find_nyro()) != 0 && x.viewable(again); }))
          << ui.errors();
      // It draws the controller as the first one did: the Arabic header with the filled
      // sign-in button at the left, not a black window.
      int width = 0, height = 0;
      const Picture shown = settled(x, again, width, height, [&](const Picture& p) {
        return accent_in_header(p, width, true) > 200;
      });
      ASSERT_FALSE(shown.empty()) << "the window made again shows no controller";
      save_png(shown, width, height, "shown_again_ar.png");
      // And closing the new one for good still ends the controller.
      kill(ui.pid(), SIGTERM);
      EXPECT_EQ(ui.ended(), 0) << ui.errors();
    }
    // GTK itself reports the window's unexpected end once, in a few lines of its own; nothing
    // follows them (no complaint at every 33 ms tick about the widgets that went with it, which
    // would be dozens by now), and no X error ends the program.
    const std::string errors = ui.errors();
    std::size_t criticals = 0;
    for (std::size_t at = 0; (at = errors.find("CRITICAL", at)) != std::string::npos; ++at)
      ++criticals;
    EXPECT_LE(criticals, 2u) << errors;
    EXPECT_EQ(errors.find("X Window System error"), std::string::npos) << errors;
  }
}


// The join box shown at the full width in English, hidden in the settings while the window
// shrinks (with a popup open, or not), shown again on the main view: it takes its field at the
// new size, so the join button beside it shows its fill, and a click on the button joins (the
// box kept its old width over the button, which took the click in its place).
TEST(ControllerWindow, AJoinBoxShownAgainAfterAResizeLeavesTheJoinButtonItsClicks) {
  struct Case {
    const char* name;
    int width, height;
    bool popup;
  };
  for (const Case& c : {Case{"smallest size, popup open while it shrinks", 960, 640, true},
                        Case{"smallest size", 960, 640, false},
                        Case{"first size, popup open while it shrinks", 1177, 648, true}}) {
    SCOPED_TRACE(c.name);
    TempHome home;
    X x;
    ASSERT_TRUE(x.open());
    const std::filesystem::path dump = home.root() / "hits.txt";
    Ui ui(home, /*stay=*/true, {"NYRO_HIT_DUMP=" + dump.string()});
    Window w = 0;
    ASSERT_TRUE(eventually([&] { return (w = x.find_nyro()) != 0 && x.viewable(w); }))
        << ui.errors();
    ASSERT_NE(post("/api/settings", "lang=en").find("\"lang\":\"en\""), std::string::npos);
    // The box is shown at the full width (wider than its field at any smaller size) and the
    // window has drawn it there.
    run_process({"xdotool", "windowsize", std::to_string(w), "1320", "860"});
    ASSERT_FALSE(wait_spot(dump, [](const Spot& s) {
                   return s.name == "Join" && s.x > 700;
                 }).name.empty());
    int width = 0, height = 0;
    ASSERT_FALSE(settled(x, w, width, height, [](const Picture&) { return true; }).empty());

    ASSERT_NO_FATAL_FAILURE(shrink_in_settings(w, dump, c.width, c.height, c.popup));

    click(w, wait_spot(dump, "View(0)"));
    Spot join, field;
    ASSERT_TRUE(eventually([&] {
      join = wait_spot(dump, "Join");
      field = wait_spot(dump, "FocusField(0)");
      return join.x + join.w <= c.width && join.w > 0 && field.w > 0;
    }));
    ASSERT_LE(field.x + field.w, join.x);
    // The button's ends, on its middle line (clear of its label), once the window holds
    // still: its fill, not the box.
    const int mid = join.y + join.h / 2;
    const auto fill_at = [&](const Picture& p, int at) {
      return p[static_cast<std::size_t>(mid * width + at)] == 0xc9f02eu;
    };
    const Picture main_view =
        settled(x, w, width, height, [&](const Picture&) { return width == c.width; });
    ASSERT_FALSE(main_view.empty());
    save_png(main_view, width, height,
             "join_shown_again_" + std::to_string(c.width) + (c.popup ? "_popup" : "") + ".png");
    std::string covered;
    for (int at = join.x + 6; at < join.x + join.w - 6; at += at == join.x + 15 ? join.w - 31 : 1)
      if (!fill_at(main_view, at)) covered += " " + std::to_string(at);
    EXPECT_EQ(covered, "") << "join button " << join.x << " " << join.y << " " << join.w << " "
                           << join.h;

    // An address typed in the box; a click on the button joins it.
    click(w, field);
    run_process({"xdotool", "type", "--delay", "20", "127.0.0.9"});
    click(w, join);
    EXPECT_TRUE(eventually([&] {
      return get_state().find("\"target\":\"127.0.0.9:") != std::string::npos;
    })) << get_state();
  }
}

}  // namespace
}  // namespace nyro::test
