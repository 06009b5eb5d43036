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
#include <string>
#include <type_traits>
#include <vector>

#include "support/eventually.h"
#include "support/paint_window.h"
#include "support/process.h"
#include "support/temp_home.h"
// Last: it brings in Xlib, whose macros clash with the headers above.
#include "support/player_screen.h"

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
    ready_ = eventually([&] {
      const std::string now = ns_of(holder_.pid);
      return !now.empty() && now != own;
    });
    if (ready_) inside([&] { screen_.emplace(); });
    if (ready()) {
      // openbox runs its start-up command once it manages the screen.
      const fs::path mark = root_ / "wm-ready";
      wm_ = inside([&] {
        return spawn_piped({"openbox", "--sm-disable", "--startup", "touch " + mark.string()},
                           {"DISPLAY=" + screen_->display(), "HOME=" + (root_ / "wm").string()},
                           false);
      });
      close(wm_.in);
      wm_.in = -1;
      wm_ready_ = eventually([&] { return fs::exists(mark); });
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

TEST(WholeSystem, AControllerPlaysTheScreenOfAnotherMachine) {
  TempHome home;
  Machine a(home.root() / "a"), b(home.root() / "b");
  ASSERT_TRUE(a.ready() && b.ready()) << "a machine or its virtual display did not start";
  ASSERT_TRUE(a.has_window_manager() && b.has_window_manager());
  ASSERT_TRUE(join(a, b));
  // The picture on A's screen, drawn by a client of A's display.
  setenv("DISPLAY", a.screen().display().c_str(), 1);
  std::optional<PaintWindow> painter;
  a.inside([&] { painter.emplace(PAINT_WINDOW, "painter", 1280, 720); });
  ASSERT_NE(painter->window(), 0);
  ASSERT_TRUE(a.start_controller());
  ASSERT_TRUE(b.start_controller());

  EXPECT_EQ(a.post("/api/host/start")["host"]["running"], true);
  std::string pin;
  ASSERT_TRUE(eventually([&] {
    pin = a.get("/api/state")["host"]["pin"].get<std::string>();
    return pin.size() == 6;
  })) << a.get("/api/state").dump();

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

}  // namespace
}  // namespace nyro::test
