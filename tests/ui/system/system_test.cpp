// The whole system as two people use it: controller A on one machine starts its host through its
// interface, controller B on another starts its player against A's address with the PIN that A's
// state shows, and the picture on A's screen appears in B's player window. The machines are two
// private network namespaces joined by a veth pair (their addresses exist only inside them, and
// each controller owns 127.0.0.1:47811 in its own), each with a virtual display of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "support/eventually.h"
#include "support/hit_dump.h"
#include "support/paint_window.h"
#include "support/process.h"
#include "support/temp_home.h"
// Last: it brings in Xlib, whose macros clash with the headers above.
#include "support/player_screen.h"
#include "support/x_pointer.h"

namespace nyro::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string ns_of(pid_t pid) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", error).string();
}

// One machine: a network namespace held open by a sleeping process, and in it a virtual display
// with a window manager, as a person's desktop has, and a controller.
class Machine {
 public:
  explicit Machine(const fs::path& root) : root_(root) {
    fs::create_directories(root_ / "config");
    holder_ = spawn_piped({"unshare", "--net", "--", "sleep", "100000"});
    const std::string own = ns_of(getpid());
    ready_ = eventually(
        [&] {
          const std::string now = ns_of(holder_.pid);
          return !now.empty() && now != own;
        },
        std::chrono::seconds(180));
    if (ready_) inside([&] { screen_.emplace(); });
    if (ready()) {
      // openbox runs its start-up command once it manages the screen (minutes on a busy
      // machine).
      const fs::path mark = root_ / "wm-ready";
      wm_ = inside([&] {
        return spawn_piped({"openbox", "--sm-disable", "--startup", "touch " + mark.string()},
                           {"DISPLAY=" + screen_->display(), "HOME=" + (root_ / "wm").string()},
                           false);
      });
      close(wm_.in);
      wm_.in = -1;
      wm_ready_ = eventually([&] { return fs::exists(mark); }, std::chrono::seconds(180));
    }
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine() {
    if (controller_ > 0) {
      kill(controller_, SIGKILL);
      waitpid(controller_, nullptr, 0);
    }
    if (wm_.pid > 0) {
      kill(wm_.pid, SIGKILL);
      waitpid(wm_.pid, nullptr, 0);
    }
    kill(holder_.pid, SIGKILL);
    waitpid(holder_.pid, nullptr, 0);
    for (int fd : {holder_.in, holder_.out, holder_.err, out_, wm_.out}) {
      if (fd >= 0) close(fd);
    }
  }

  bool ready() const { return ready_ && screen_ && !screen_->display().empty(); }
  bool has_window_manager() const { return wm_ready_; }
  pid_t holder() const { return holder_.pid; }
  pid_t controller() const { return controller_; }
  const PlayerScreen& screen() const { return *screen_; }

  // Runs `work` on a thread that has joined the machine's network namespace, so the processes it
  // starts and the X connections it opens are the machine's. The machine's display is reached
  // through the socket of that namespace: a display's socket file in /tmp is not something every
  // machine that runs these tests lets other namespaces use.
  template <class Work>
  std::invoke_result_t<Work&> inside(Work work) const {
    return std::async(std::launch::async,
                      [this, &work] {
                        const int ns =
                            open(("/proc/" + std::to_string(holder_.pid) + "/ns/net").c_str(),
                                 O_RDONLY | O_CLOEXEC);
                        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
                          ADD_FAILURE() << "cannot join the machine";
                        if (ns >= 0) close(ns);
                        return work();
                      })
        .get();
  }

  // Runs a command inside the machine's network namespace.
  ProcessResult run(const std::vector<std::string>& argv) const {
    std::vector<std::string> all = {"nsenter",
                                    "--net=/proc/" + std::to_string(holder_.pid) + "/ns/net", "--"};
    all.insert(all.end(), argv.begin(), argv.end());
    return run_process(all);
  }

  // `nyro serve` in the machine, on its display; true once it serves.
  bool start_controller() {
    const std::string display = screen_->display();
    const PipedChild child =
        spawn_piped({"nsenter", "--net=/proc/" + std::to_string(holder_.pid) + "/ns/net", "--",
                     NYRO_BINARY, "serve"},
                    {"NYRO_HOME=" + (root_ / "config").string(), "HOME=" + root_.string(),
                     "XDG_CONFIG_HOME=" + (root_ / "xdg").string(),
                     "XDG_DATA_HOME=" + (root_ / "data").string(), "DISPLAY=" + display,
                     "WAYLAND_DISPLAY=", "PULSE_SERVER=unix:/nonexistent"},
                    false);
    close(child.in);
    controller_ = child.pid;
    out_ = child.out;
    std::string banner;
    char c;
    while (banner.find('\n') == std::string::npos && read(out_, &c, 1) == 1) banner += c;
    return banner == "NYRO interface: http://127.0.0.1:47811/\n";
  }

  // `nyro ui` in the machine, on its display: the control centre with its own window, which
  // writes the rectangles of what it draws to `hits` (window pixels); true once it answers.
  bool start_window(const fs::path& hits) {
    const PipedChild child =
        spawn_piped({"nsenter", "--net=/proc/" + std::to_string(holder_.pid) + "/ns/net", "--",
                     NYRO_BINARY, "ui"},
                    {"NYRO_HOME=" + (root_ / "config").string(), "HOME=" + root_.string(),
                     "XDG_CONFIG_HOME=" + (root_ / "xdg").string(),
                     "XDG_DATA_HOME=" + (root_ / "data").string(),
                     "DISPLAY=" + screen_->display(), "WAYLAND_DISPLAY=",
                     "PULSE_SERVER=unix:/nonexistent", "NYRO_HIT_DUMP=" + hits.string()},
                    false);
    close(child.in);
    controller_ = child.pid;
    out_ = child.out;
    return eventually([&] { return get("/api/state").is_object(); });
  }
  const fs::path& root() const { return root_; }

  // Ends the controller as a logout does; its exit code.
  int stop_controller() {
    kill(controller_, SIGTERM);
    int status = 0;
    waitpid(controller_, &status, 0);
    controller_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  Json get(const std::string& path) const { return parsed(curl({base + path})); }
  Json post(const std::string& path, const std::string& body = "") const {
    return parsed(curl({"--data-binary", body, base + path}));
  }

 private:
  const std::string base = "http://127.0.0.1:47811";
  std::string curl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"curl", "-s", "--max-time", "30"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv).out;
  }
  static Json parsed(const std::string& text) {
    Json value = Json::parse(text, nullptr, false);
    return value.is_discarded() ? Json() : value;
  }

  fs::path root_;
  PipedChild holder_;
  bool ready_ = false;
  std::optional<PlayerScreen> screen_;
  PipedChild wm_;
  bool wm_ready_ = false;
  pid_t controller_ = -1;
  int out_ = -1;
};

// Joins two machines with a veth pair, `a` as 10.78.0.1 and `b` as 10.78.0.2.
bool join(const Machine& a, const Machine& b) {
  bool ok = run_process({"ip", "link", "add", "nyro-a", "type", "veth", "peer", "name", "nyro-b"})
                .exit_code == 0;
  ok =
      ok &&
      run_process({"ip", "link", "set", "nyro-a", "netns", std::to_string(a.holder())}).exit_code ==
          0;
  ok =
      ok &&
      run_process({"ip", "link", "set", "nyro-b", "netns", std::to_string(b.holder())}).exit_code ==
          0;
  for (const auto& [machine, link, address] :
       {std::tuple{&a, "nyro-a", "10.78.0.1/24"}, std::tuple{&b, "nyro-b", "10.78.0.2/24"}}) {
    ok = ok && machine->run({"ip", "link", "set", "lo", "up"}).exit_code == 0;
    ok = ok && machine->run({"ip", "addr", "add", address, "dev", link}).exit_code == 0;
    ok = ok && machine->run({"ip", "link", "set", link, "up"}).exit_code == 0;
  }
  return ok;
}

// The window's pixels as a binary PPM file, for a person to look at.
void save_picture(const std::string& display, std::uint64_t window, const fs::path& file) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, window, &a)) {
    XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (image != nullptr) {
      std::ofstream out(file, std::ios::binary);
      out << "P6\n" << a.width << " " << a.height << "\n255\n";
      for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
          const auto pixel = XGetPixel(image, x, y);
          const char rgb[3] = {static_cast<char>((pixel >> 16) & 0xFF),
                               static_cast<char>((pixel >> 8) & 0xFF),
                               static_cast<char>(pixel & 0xFF)};
          out.write(rgb, 3);
        }
      }
      XDestroyImage(image);
    }
  }
  XCloseDisplay(d);
}

// What a person would look at when the player's window does not show: each child of the
// controller with its command line, display setting and state, and the windows on the display.
std::string diagnosis(const Machine& machine) {
  const PlayerScreen& screen = machine.screen();
  auto words = [](std::string text) {
    for (char& c : text) c = c == '\0' ? ' ' : c;
    return text;
  };
  std::string out = "display " + screen.display() + "\n";
  for (const pid_t child : children_of(machine.controller())) {
    const std::string proc = "/proc/" + std::to_string(child);
    out += "child " + std::to_string(child) + ": " + words(proc_text(proc + "/cmdline")) + "\n";
    const std::string environment = proc_text(proc + "/environ");
    for (std::size_t at = 0; at < environment.size();) {
      const std::size_t end = std::min(environment.find('\0', at), environment.size());
      const std::string entry = environment.substr(at, end - at);
      if (entry.starts_with("DISPLAY=") || entry.starts_with("XAUTHORITY=") ||
          entry.starts_with("SDL_"))
        out += "  " + entry + "\n";
      at = end + 1;
    }
    const std::string status = proc_text(proc + "/status");
    if (const auto state = status.find("State:"); state != std::string::npos)
      out += "  " + status.substr(state, status.find('\n', state) - state) + "\n";
  }
  const ProcessResult tree = machine.inside([&] {
    return screen.on_display({"/usr/bin/xwininfo", "-root", "-tree"});
  });
  out += "xwininfo (exit " + std::to_string(tree.exit_code) + "):\n" + tree.out.substr(0, 4000);
  return out;
}

// Two people's machines, A and B, each with its virtual display and window manager, joined by a
// veth pair.
class WholeSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.ready() && b.ready()) << "a machine or its virtual display did not start";
    ASSERT_TRUE(a.has_window_manager() && b.has_window_manager());
    ASSERT_TRUE(join(a, b));
  }

  // A picture on A's screen, drawn by a client of A's display, and A's controller serving.
  void paint_and_serve_a() {
    setenv("DISPLAY", a.screen().display().c_str(), 1);
    a.inside([&] { painter.emplace(PAINT_WINDOW, "painter", 1280, 720); });
    ASSERT_NE(painter->window(), 0);
    ASSERT_TRUE(a.start_controller());
  }

  // Starts A's host; `pin` is its PIN once A's state shows one.
  void start_host(std::string& pin) {
    EXPECT_EQ(a.post("/api/host/start")["host"]["running"], true);
    ASSERT_TRUE(eventually([&] {
      pin = a.get("/api/state")["host"]["pin"].get<std::string>();
      return pin.size() == 6;
    })) << a.get("/api/state").dump();
  }

  TempHome home;
  Machine a{home.root() / "a"}, b{home.root() / "b"};
  std::optional<PaintWindow> painter;
};

TEST_F(WholeSystem, AControllerPlaysTheScreenOfAnotherMachine) {
  ASSERT_NO_FATAL_FAILURE(paint_and_serve_a());
  ASSERT_TRUE(b.start_controller());

  std::string pin;
  ASSERT_NO_FATAL_FAILURE(start_host(pin));

  const auto asked = std::chrono::steady_clock::now();
  const Json started = b.post("/api/play", "addr=10.78.0.1&pin=" + pin);
  EXPECT_EQ(started["play"]["running"], true) << started.dump();
  EXPECT_EQ(started["play"]["target"], "10.78.0.1:47810");
  Json play;
  ASSERT_TRUE(eventually([&] {
    // A newcomer the host does not let in at once waits for the owner's yes.
    const Json requests = a.get("/api/state")["host"]["requests"];
    if (requests.is_array() && !requests.empty()) {
      a.post("/api/guest", "token=" + requests[0]["token"].get<std::string>() + "&action=accept");
    }
    play = b.get("/api/state")["play"];
    return play["connected"] == true;
  })) << play.dump();
  const auto connected = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(connected - asked).count();
  std::printf("from \"/api/play\" to \"connected\": %.2f s\n", seconds);
  RecordProperty("play_to_connected_ms", static_cast<int>(seconds * 1000));

  EXPECT_TRUE(eventually([&] {
    play = b.get("/api/state")["play"];
    return play["w"].get<int>() > 0 && play["h"].get<int>() > 0 &&
           play["now_fps"].get<double>() > 0;
  })) << play.dump();
  const Json guests = a.get("/api/state")["host"]["guests"];
  ASSERT_EQ(guests.size(), 1u) << guests.dump();
  EXPECT_TRUE(guests[0]["ip"].get<std::string>().starts_with("10.78.0.2")) << guests.dump();

  std::uint64_t window = 0;
  ASSERT_TRUE(eventually([&] {
    window = b.inside([&] { return b.screen().player_window(); });
    return window != 0;
  })) << b.get("/api/state")["play"].dump()
      << "\n"
      << diagnosis(b);
  EXPECT_TRUE(
      eventually([&] { return b.inside([&] { return b.screen().shows_quads(window); }); }, 60s));
  if (const char* shots = std::getenv("NYRO_TEST_SHOTS")) {
    b.inside(
        [&] { save_picture(b.screen().display(), window, fs::path(shots) / "player_window.ppm"); });
    a.inside([&] {
      ::Display* d = XOpenDisplay(a.screen().display().c_str());
      const std::uint64_t root = d != nullptr ? XDefaultRootWindow(d) : 0;
      if (d != nullptr) XCloseDisplay(d);
      if (root != 0) save_picture(a.screen().display(), root, fs::path(shots) / "host_screen.ppm");
    });
  }

  const Json stopped = b.post("/api/play/stop");
  EXPECT_EQ(stopped["play"]["running"], false) << stopped.dump();
  EXPECT_EQ(stopped["play"]["connected"], false) << stopped.dump();
  EXPECT_TRUE(eventually([&] { return a.get("/api/state")["host"]["guests"].empty(); }))
      << a.get("/api/state").dump();
  EXPECT_EQ(a.get("/api/state")["host"]["running"], true);

  EXPECT_EQ(b.stop_controller(), 0);
  EXPECT_EQ(a.stop_controller(), 0);
}


// The control centre's own window on the machine's display (titled exactly "NYRO"); 0 until
// it shows.
std::uint64_t control_window(const Machine& m) {
  return m.inside([&] {
    const ProcessResult found =
        m.screen().on_display({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^NYRO$"});
    return found.exit_code == 0 ? std::strtoull(found.out.c_str(), nullptr, 10) : 0ull;
  });
}

// The player's window: titled "NYRO" and more (its statistics); 0 until it shows.
std::uint64_t player_window_beside(const Machine& m, std::uint64_t control) {
  return m.inside([&] {
    const ProcessResult found =
        m.screen().on_display({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^NYRO"});
    std::istringstream ids(found.out);
    for (std::uint64_t id = 0; ids >> id;)
      if (id != control) return id;
    return std::uint64_t{0};
  });
}

void xdo(const Machine& m, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  m.inside([&] { return m.screen().on_display(args); });
}

// A click in the middle of a drawn action, as a person makes it; done once it has reached the
// window (keys sent after it come after it).
void click(const Machine& m, std::uint64_t window, const Spot& spot) {
  xdo(m, click_words(window, spot));
  EXPECT_TRUE(m.inside([&] { return wait_pointer_free(m.screen().display(), window); }))
      << "the click did not reach the window";
}

// Clicks a drawn action once the window draws it; false when it never came.
bool click_when_drawn(const Machine& m, std::uint64_t window, const fs::path& dump,
                      const std::string& name) {
  std::optional<Spot> spot;
  if (!eventually([&] { return (spot = find_spot(dump, name)).has_value(); })) return false;
  click(m, window, *spot);
  return true;
}

// Types a PIN into the window's PIN box and presses Enter there: a click on the box's frame
// gives it the keyboard first.
void enter_pin(const Machine& m, std::uint64_t window, const fs::path& dump,
               const std::string& pin) {
  std::optional<Spot> box;
  ASSERT_TRUE(eventually([&] { return (box = find_spot(dump, "FocusField(13)")).has_value(); }));
  click(m, window, *box);
  xdo(m, {"key", "--window", std::to_string(window), "ctrl+a", "BackSpace"});
  xdo(m, {"type", "--delay", "40", pin});
  xdo(m, {"key", "Return"});
}

// The window's picture, converted for a person to look at, in pin_shots/ of the working folder.
void keep_window(const Machine& m, std::uint64_t window, const std::string& name) {
  const fs::path dir = fs::current_path() / "pin_shots";
  fs::create_directories(dir);
  m.inside([&] { save_picture(m.screen().display(), window, dir / (name + ".ppm")); });
}

std::string key_lines(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The key of the only line of a key file ("id key"), empty when it has not exactly one line.
std::string only_key(const fs::path& file) {
  std::istringstream lines(key_lines(file));
  std::string id, key, more;
  if (!(lines >> id >> key) || (lines >> more)) return {};
  return key;
}

// A person on machine B pairs with A for the first time from B's own window: "Search", the
// found PC, the PIN box that the PC's question brings, a wrong PIN first (explained, and the
// box offered again), then A's PIN and Enter: B plays A's screen, both keep the same pairing
// key, and the next time the PC is joined no PIN is asked.
TEST_F(WholeSystem, APersonPairsANewPcFromTheWindowWithItsPin) {
  // As on a home network, the search's broadcast has a way out (the link to A).
  ASSERT_EQ(b.run({"ip", "route", "add", "default", "dev", "nyro-b"}).exit_code, 0);
  ASSERT_NO_FATAL_FAILURE(paint_and_serve_a());
  const fs::path dump = home.root() / "b-hits.txt";
  ASSERT_TRUE(b.start_window(dump));
  std::uint64_t window = 0;
  ASSERT_TRUE(eventually([&] { return (window = control_window(b)) != 0; })) << diagnosis(b);

  std::string pin;
  ASSERT_NO_FATAL_FAILURE(start_host(pin));
  // A newcomer the host does not let in at once waits for the owner's yes.
  auto accept_requests = [&] {
    const Json requests = a.get("/api/state")["host"]["requests"];
    if (requests.is_array() && !requests.empty())
      a.post("/api/guest", "token=" + requests[0]["token"].get<std::string>() + "&action=accept");
  };

  // Search, then the PC found on the network.
  ASSERT_TRUE(click_when_drawn(b, window, dump, "Scan"));
  ASSERT_TRUE(click_when_drawn(b, window, dump, "PlayFound(10.78.0.1:47810)"))
      << b.get("/api/state")["hosts"].dump();
  Json play;
  ASSERT_TRUE(eventually([&] {
    play = b.get("/api/state")["play"];
    return play["need_pin"] == true && play["running"] == false;
  })) << play.dump();
  EXPECT_EQ(play["error"], "the PC asked for its PIN");
  ASSERT_TRUE(eventually([&] { return find_spot(dump, "PlayPin").has_value(); }));
  keep_window(b, window, "pin_asked_ar");

  // A wrong PIN: the explained error, and the box again.
  const std::string wrong = std::string(pin.substr(0, 5)) + (pin[5] == '9' ? "0" : "9");
  const std::string before = b.get("/api/state")["play"].dump();
  enter_pin(b, window, dump, wrong);
  ASSERT_TRUE(eventually([&] {
    play = b.get("/api/state")["play"];
    return play.dump() != before && play["running"] == false && play["error"] == "wrong PIN";
  })) << play.dump();
  EXPECT_EQ(play["need_pin"], true);
  ASSERT_TRUE(eventually([&] { return find_spot(dump, "FocusField(13)").has_value(); }));
  keep_window(b, window, "pin_wrong_ar");
  EXPECT_EQ(key_lines(b.root() / "config" / "hosts.txt"), "");

  // The PIN the PC shows: B plays A's screen.
  // The window lays itself out again left to right: the box is typed into where it is now.
  const std::optional<Spot> arabic_box = find_spot(dump, "FocusField(13)");
  ASSERT_TRUE(arabic_box.has_value());
  b.post("/api/settings", "lang=en");
  ASSERT_TRUE(eventually([&] {
    const std::optional<Spot> box = find_spot(dump, "FocusField(13)");
    return box.has_value() && box->x != arabic_box->x;
  }));
  enter_pin(b, window, dump, pin);
  ASSERT_TRUE(eventually([&] {
    accept_requests();
    play = b.get("/api/state")["play"];
    return play["connected"] == true;
  })) << play.dump();
  EXPECT_EQ(play["target"], "10.78.0.1:47810");
  std::uint64_t player = 0;
  ASSERT_TRUE(eventually([&] { return (player = player_window_beside(b, window)) != 0; }))
      << diagnosis(b);
  EXPECT_TRUE(
      eventually([&] { return b.inside([&] { return b.screen().shows_quads(player); }); }, 60s));
  keep_window(b, player, "player_window");
  // Both keep the one pairing key: B under A's id, A under B's.
  const std::string key = only_key(b.root() / "config" / "hosts.txt");
  EXPECT_EQ(key.size(), 64u) << key_lines(b.root() / "config" / "hosts.txt");
  EXPECT_EQ(only_key(a.root() / "config" / "paired.txt"), key);

  // The next time: the same PC from the list, and no PIN is asked.
  EXPECT_EQ(b.post("/api/play/stop")["play"]["running"], false);
  ASSERT_TRUE(eventually([&] { return a.get("/api/state")["host"]["guests"].empty(); }));
  ASSERT_TRUE(click_when_drawn(b, window, dump, "PlayFound(10.78.0.1:47810)"));
  ASSERT_TRUE(eventually([&] {
    accept_requests();
    play = b.get("/api/state")["play"];
    return play["connected"] == true || play["need_pin"] == true;
  })) << play.dump();
  EXPECT_EQ(play["connected"], true) << play.dump();
  EXPECT_EQ(play["need_pin"], false) << play.dump();
  keep_window(b, window, "playing_en");

  EXPECT_EQ(b.stop_controller(), 0);
  EXPECT_EQ(a.stop_controller(), 0);
}

}  // namespace
}  // namespace nyro::test
