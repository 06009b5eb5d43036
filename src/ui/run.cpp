#include "ui/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "clip/clip.h"
#include "cloud/cloud.h"
#include "core/process.h"
#include "core/stop_signals.h"
#include "link/invite_code.h"
#include "proto/computer_name.h"
#include "proto/config.h"
#include "settings/source.h"
#include "tray/texts.h"
#include "tray/tray.h"
#include "ui/account_actions.h"
#include "ui/child.h"
#include "ui/children.h"
#include "ui/http.h"
#include "ui/notifier.h"
#include "ui/offers.h"
#include "ui/process_slots.h"
#include "ui/router.h"
#include "ui/run_at_login.h"
#include "ui/sign_in_notice.h"
#include "ui/updates.h"
#include "update/apply.h"
#include "update/protocol/protocol.h"

namespace nyro::ui {

namespace {

// A new executable started by an update or an install waits for the old one to let go of
// the port: up to 50 tries, 200 ms apart.
void wait_for_port() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (listen_local(kPort)) return;  // closed again at once
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// The controller's way out, whichever comes first: the tray's quit, a stop signal or the
// window closing. The player is stopped, then the host (with its grace time), the tray icon is
// removed, then the account client and the update threads stop and are joined; later callers
// wait for the first and do nothing more.
class Ending {
 public:
  void set_state(StateRef state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
  }
  // Whether the way out has begun.
  bool started() const { return begun_.load(); }
  void run() {
    begun_ = true;
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    if (state_) {
      stop_for_exit(state_);
    } else {
      tray::remove();
    }
    // The account client first: an update worker waiting on it then returns at once.
    if (auto client = cloud::get()) client->stop();
    update_threads().stop();
  }
  [[noreturn]] void run_and_exit() {
    run();
    std::fflush(nullptr);
    std::_Exit(0);
  }

 private:
  std::mutex mutex_;
  StateRef state_;
  bool done_ = false;
  std::atomic<bool> begun_{false};
};

// The first program of that name in a folder of the search path `path` that may be run.
std::optional<std::filesystem::path> on_path(std::string_view path, std::string_view name) {
  if (path.empty()) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// A browser that ends with an error this soon after its start could not show the interface (no
// display it can use, a profile it cannot open): such a browser gives up within a second or so,
// and nobody reads the page and closes it that quickly. A browser a person closes ends with 0.
constexpr std::chrono::seconds kBrowserGaveUp{5};

// Shows the interface in an application window of a Chromium-family browser and waits until
// the user closes it. Fails when there is no such browser, or it cannot start or gives up at once.
Status browser_fallback(const std::string& address, std::string_view search_path) {
  std::optional<std::filesystem::path> browser;
  for (std::string_view name :
       {"chromium", "chromium-browser", "google-chrome-stable", "google-chrome"}) {
    if ((browser = on_path(search_path, name))) break;
  }
  if (!browser) return fail("no chromium or google-chrome to show the interface in either");
  ProcessOptions options;
  options.program = *browser;
  options.args = {
      "--app=" + address,           "--user-data-dir=" + (proto::config_dir() / "window").string(),
      "--window-size=1340,880",     "--no-first-run",
      "--no-default-browser-check",
  };
  options.in = Stream::null;
  options.out = Stream::null;
  options.err = Stream::null;
  // The stop signals are blocked in this process; the browser starts with them unblocked.
  const auto start = std::chrono::steady_clock::now();
  auto started = start_process(options);
  if (!started) return fail(browser->string() + " could not start: " + started.error());
  const int status = wait_process(started->pid);
  if (status != 0 && std::chrono::steady_clock::now() - start < kBrowserGaveUp) {
    return fail(browser->string() + " could not show the interface (it ended at once with status " +
                std::to_string(status) + ")");
  }
  return {};
}

}  // namespace

Status run(bool serve, const Window& window) {
  // A closed standard descriptor would be taken by the next file opened here, and a child's
  // output would then land in it; best effort, the controller goes on either way.
  (void)reopen_standard_streams();
  const std::string address = "http://127.0.0.1:" + std::to_string(kPort) + "/";
  // Before any thread starts, so that a stop signal (a logout, a kill) reaches only the
  // watcher and the children are stopped properly instead of being taken along.
  auto ending = std::make_shared<Ending>();
  auto signals = StopSignals::start([ending](int) { ending->run_and_exit(); });
  if (!signals) return signals.take_error();

  // The switches and the machine's name, read once here and handed down.
  Context context;
  context.computer = proto::computer_name(std::getenv("COMPUTERNAME")).value_or("");
  context.stay = std::getenv("NYRO_STAY") != nullptr;
  if (const char* dump = std::getenv("NYRO_HIT_DUMP")) context.hit_dump = dump;
  context.serve = serve;
  const char* display = std::getenv("DISPLAY");
  const bool desktop = display != nullptr && *display != '\0';
  const char* search_path = std::getenv("PATH");
  const std::string path_text = search_path != nullptr ? search_path : "";
  const settings::Source& settings = *context.settings;

  if (std::getenv("NYRO_HANDOVER")) {
    wait_for_port();
    // Not handed on to the children or the browser.
    ::unsetenv("NYRO_HANDOVER");
  }

  int bind_error = 0;
  auto listener = listen_local(kPort, &bind_error);
  if (!listener) {
    if (bind_error != EADDRINUSE) return listener.take_error();
    // Another control centre has the port: it comes to the front and this start ends, saying
    // where its interface is for a person who has no window to see.
    if (ask_running_nyro("/api/show", "")) {
      std::fprintf(stderr, "NYRO is already running: %s\n", address.c_str());
      std::fflush(stderr);
      return {};
    }
    return fail("port " + std::to_string(kPort) + " is in use by another program");
  }

  // Without any display neither a window nor a browser could show anything: nothing is tried,
  // and nothing is started only to be stopped again (no account client, no host to say a word).
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!serve && !desktop && (wayland == nullptr || *wayland == '\0')) {
    ending->run();
    tray::finish();
    return fail(
        "no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
        "`nyro serve` serves the interface alone at " +
        address);
  }

  const StateRef state = make_state(std::nullopt, context);
  ending->set_state(state);
  auto server = start_server(std::move(listener).value(), kPort, Routes(state, window.show));
  if (!server) return server.take_error();

  protocol::register_scheme();
  if (settings.load().on("run_at_login")) run_at_login(true);
  if (auto code = PENDING_OFFER.take()) offer(state, *code);
  clip::watch(clipboard_finder(state));
  // A connection the account server brokers to this PC: the host takes it, unless the
  // controller is already ending (no host is started then for the process to leave behind).
  cloud::start(
      [state, ending](const nlohmann::json& event) {
        if (!ending->started()) on_cloud_incoming(state, event);
      },
      cloud::Local{context.settings, context.computer},
      [settings = context.settings](const std::string& device) {
        notify_sign_in_asked(*settings, device);
      });
  update::clean_up();
  if (Status started = start_update_notice(context.settings); !started) return started;
  if (settings.load().on("autostart_host")) (void)start_host_if_stopped(state);

  if (serve) {
    std::printf("NYRO interface: %s\n", address.c_str());
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  // A tray icon needs a desktop to sit in. The window's thread runs the one GTK loop, which then
  // serves the icon too (and runs the quit action).
  if (desktop) {
    tray::start(
        window.show ? window.show : [] {}, [ending] { ending->run_and_exit(); },
        [source = context.settings] { return tray::arabic(*source); },
        static_cast<bool>(window.run));
  }
  std::jthread notifier_thread;
  try {
    notifier_thread = std::jthread([state](std::stop_token stop) { notifier(state, stop); });
  } catch (const std::system_error&) {
    ending->run();
    return fail("failed to spawn thread");
  }
  Status shown = window.run ? window.run(state) : fail("no native window in this build");
  if (!shown) {
    std::fprintf(stderr, "NYRO window: %s\n", shown.error().c_str());
    std::fflush(stderr);
    shown = browser_fallback(address, path_text);
  }
  // No notification is raised from here on: the notifier ends before the icon goes.
  notifier_thread = {};
  ending->run();
  tray::finish();
  return shown;
}

Status open_invite(const std::string& text, const Window& window) {
  auto code = link::normalize_code(text);
  if (!code) return fail("that is not an NYRO invite");
  if (!ask_running_nyro("/api/offer", "code=" + *code)) PENDING_OFFER.put(*code);
  return run(false, window);
}

}  // namespace nyro::ui
