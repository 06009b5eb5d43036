/*
 * Maps each method and path of the local interface to a controller action and answers, in most
 * cases, with the state JSON read after that action. GET serves the page, the intro video, the
 * state and the window list. POST first checks the path against a fixed list, then parses the body
 * as a form and dispatches. Actions touch the shared state only under its mutex. Settings changes
 * go through settings_mutex, and several routes sleep briefly after commanding a child before the
 * reply is built.
 */
#include "ui/router.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "apps/app_window.h"
#include "client/connect/discovery.h"
#include "cloud/cloud.h"
#include "core/number.h"
#include "core/utf8.h"
#include "link/invite_code.h"
#include "proto/key_file.h"
#include "proto/now.h"
#include "proto/socket.h"
#include "settings/settings.h"
#include "ui/account_actions.h"
#include "ui/children.h"
#include "ui/host_lines.h"
#include "ui/offers.h"
#include "ui/page.h"
#include "ui/play_lines.h"
#include "ui/process_slots.h"
#include "ui/run_at_login.h"
#include "ui/state_json.h"
#include "ui/updates.h"
#include "update/install/install.h"
#include "update/status.h"

namespace nyro::ui {

namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kPairedFile = "paired.txt";

// Settings changes are read, changed and written whole; one at a time, so that two requests at
// once (the page and the window, or a share during a settings change) lose nothing.
std::mutex settings_mutex;

// Used after a child command or start, before the reply reads the state.
void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string json_now(const StateRef& state) {
  std::lock_guard lock(state->mutex);
  return state_json(state->state, state->context);
}

Reply state_reply(const StateRef& state) { return Reply{"200 OK", kJson, json_now(state)}; }

Reply not_found() { return reply("404 Not Found", "text/plain", "not found"); }

// Gives the value untrimmed; nullopt for a missing key, unlike an empty value.
std::optional<std::string> field(const Form& fields, const std::string& key) {
  auto it = fields.find(key);
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

// Only a failed start is recorded; a success leaves any earlier host error as it was.
void host_error(const StateRef& state, const Status& started) {
  if (started) return;
  std::lock_guard lock(state->mutex);
  state->state.host.error = started.error();
}

void play_error(const StateRef& state, const std::string& text) {
  std::lock_guard lock(state->mutex);
  state->state.play.error = text;
}

bool host_running(const StateRef& state) {
  std::lock_guard lock(state->mutex);
  return state->state.host.running;
}

bool streaming(const StateRef& state) {
  std::lock_guard lock(state->mutex);
  return stream_running(state->state);
}

Reply install_refused(std::string_view error) {
  return Reply{"200 OK", kJson, "{\"installed\":false,\"error\":\"" + esc(error) + "\"}"};
}

// An empty text is refused, so a missing token is never sent.
bool digits_only(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A signed 64-bit decimal number with an optional "+" or "-".
std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A second sign is refused, e.g. "++5" or "-+5".
  if (text.empty() || text.front() == '+') return std::nullopt;
  auto magnitude = parse_unsigned<std::uint64_t>(text);
  if (!magnitude) return std::nullopt;
  constexpr std::uint64_t kMax = 9223372036854775807ull;
  if (negative) {
    if (*magnitude > kMax + 1) return std::nullopt;
    // A magnitude of kMax + 1 is exactly INT64_MIN, which cannot be reached by negating an int64,
    // so it is returned directly; "-9223372036854775808" parses and "-9223372036854775809" does
    // not.
    return *magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

// The first `count` characters of a text.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    // A byte utf8::next cannot read is stepped over by hand and counts as one character.
    if (!utf8::next(text, pos)) ++pos;
  }
  return std::string(text.substr(0, pos));
}

void share(const StateRef& state, const Form& fields) {
  std::int64_t handle = 0;
  std::string exe, title;
  // A missing, unparsable or zero hwnd, or one describe_window cannot find, leaves handle 0 and an
  // empty program name and title.
  if (auto text = field(fields, "hwnd")) {
    if (auto id = parse_signed(*text); id && *id != 0) {
      if (auto window = apps::describe_window(*id)) {
        handle = window->window_id;
        exe = window->exe;
        title = window->title;
      }
    }
  }
  std::string name;
  {
    // Load, change and save happen together under settings_mutex, so another settings change
    // cannot interleave.
    std::lock_guard lock(settings_mutex);
    auto settings = state->context.settings->load();
    name = remember_share(settings, exe, title);
    (void)settings.save();
  }
  (void)host_command(state, "share " + std::to_string(handle) + " " + name);
}

void guest(const StateRef& state, const Form& fields) {
  const std::string token = field(fields, "token").value_or("");
  // The token must be plain digits, which keeps it a single word in the host command.
  if (!digits_only(token)) return;
  const std::string action = field(fields, "action").value_or("");
  std::string command;
  if (action == "accept" || action == "deny" || action == "kick") {
    command = action + " " + token;
  } else if (action == "kbm") {
    // Only "1" turns keyboard and mouse on; a missing or other value sends 0.
    command = "kbm " + token + (field(fields, "on") == "1" ? " 1" : " 0");
  } else {
    return;
  }
  (void)host_command(state, command);
  wait_ms(150);
}

void change_settings(const StateRef& state, const Form& fields) {
  bool was = false, now = false;
  {
    std::lock_guard lock(settings_mutex);
    auto settings = state->context.settings->load();
    was = settings.on("run_at_login");
    // Each form field is tried as a setting; ones the settings refuse are skipped and a failed
    // save is ignored.
    for (const auto& [key, value] : fields) (void)settings.set(key, value);
    (void)settings.save();
    now = settings.on("run_at_login");
  }
  // Outside the mutex, and only when the value really changed.
  if (now != was) run_at_login(now);
}

void unpair(const Form& fields) {
  // A missing id becomes "", which fails to parse, so nothing is removed.
  auto id = parse_unsigned<std::uint64_t>(field(fields, "id").value_or(""));
  if (!id) return;
  auto keys = proto::load_keys(kPairedFile);
  keys.erase(*id);
  (void)proto::save_keys(kPairedFile, keys);
}

void discover(const StateRef& state) {
  std::vector<FoundHost> found;
  // When no socket can be made the list stays empty, so earlier found hosts are cleared.
  if (auto socket = proto::make_socket(0)) {
    for (const auto& host : client::discover(*socket)) {
      found.push_back(
          {host.address.ip_text() + ":" + std::to_string(host.address.port()),
           utf8::without_bidi_controls(host.name)});
    }
  }
  std::lock_guard lock(state->mutex);
  state->state.hosts = std::move(found);
}

Reply get_route(const StateRef& state, std::string_view path, bool cross_site) {
  if (path == "/" || path == "/index.html") {
    return reply("200 OK", "text/html; charset=utf-8", page_html());
  }
  if (path == "/intro.mp4") return reply("200 OK", "video/mp4", intro_video());
  if (path == "/api/state") {
    // Another web site's page can read this address too; its reads must not count as the
    // user looking at the control centre.
    if (!cross_site) LAST_POLL.store(proto::now_us());
    return state_reply(state);
  }
  // The same JSON as "/api/state" but never recorded as a poll.
  if (path == "/api/state-unused") return state_reply(state);
  if (path == "/api/windows") return Reply{"200 OK", kJson, windows_json()};
  return not_found();
}

}  // namespace

std::string remember_share(settings::Settings& settings, std::string_view exe,
                           std::string_view title) {
  // A value the settings refuse is replaced by an empty one, so the stored and sent name are "".
  if (!settings.set("share_exe", exe)) (void)settings.set("share_exe", "");
  if (!settings.set("share_title", first_chars(title, 120))) (void)settings.set("share_title", "");
  return settings.get("share_exe");
}

Routes::Routes(StateRef state, std::function<void()> show)
    : state_(std::move(state)), show_(std::move(show)) {}

Reply Routes::operator()(std::string_view method, std::string_view path, std::string_view body,
                         bool cross_site) const {
  const StateRef& state = state_;
  // GET routes never look at the body.
  if (method == "GET") return get_route(state, path, cross_site);
  if (method != "POST") return not_found();

  // Handled before the path list and the form, and answers "ok" rather than the state.
  if (path == "/api/show") {
    if (show_) show_();
    return reply("200 OK", "text/plain", "ok");
  }
  static constexpr std::string_view kPosts[] = {
      "/api/link",      "/api/play",    "/api/play/stop",     "/api/host/start",
      "/api/host/stop", "/api/offer",   "/api/offer_dismiss", "/api/cloud",
      "/api/share",     "/api/guest",   "/api/update",        "/api/install",
      "/api/unpair",    "/api/pin/new", "/api/discover",      "/api/settings"};
  bool known = false;
  // Unknown paths get 404 before the body is parsed.
  for (auto p : kPosts) known = known || p == path;
  if (!known) return not_found();

  const Form fields = form(body);
  if (path == "/api/link") {
    const std::string action = field(fields, "action").value_or("");
    if (action == "new" || action == "on") {
      // A stopped host is started and given 400 ms before "link new" is sent to it.
      if (!host_running(state)) {
        host_error(state, start_host_if_stopped(state));
        wait_ms(400);
      }
      (void)host_command(state, "link new");
    } else if (action == "off") {
      (void)host_command(state, "link off");
    }
    wait_ms(150);
  } else if (path == "/api/play") {
    // Any running player is stopped first, even when the new words turn out bad.
    stop_child(state, Kind::Player);
    auto words = play_args(fields);
    if (!words) {
      play_error(state, words.error());
    } else if (Status started = spawn_child(state, Kind::Player, *words); !started) {
      play_error(state, started.error());
    }
  } else if (path == "/api/play/stop") {
    stop_child(state, Kind::Player);
  } else if (path == "/api/host/start") {
    host_error(state, start_host_if_stopped(state));
  } else if (path == "/api/host/stop") {
    stop_child(state, Kind::Host);
  } else if (path == "/api/offer") {
    if (auto code = field(fields, "code")) {
      // The canonical form is removed from `offered` before offer gets the code as typed.
      if (auto canonical = link::normalize_code(*code)) {
        std::lock_guard lock(state->mutex);
        state->state.offered.erase(*canonical);
      }
      offer(state, *code);
    }
  } else if (path == "/api/offer_dismiss") {
    std::lock_guard lock(state->mutex);
    state->state.offer.clear();
  } else if (path == "/api/cloud") {
    // The only POST whose JSON carries an error field beside the state.
    const std::string error = cloud_action(state, fields);
    return Reply{"200 OK", kJson,
                 "{\"error\":\"" + esc(error) + "\",\"state\":" + json_now(state) + "}"};
  } else if (path == "/api/share") {
    share(state, fields);
  } else if (path == "/api/guest") {
    guest(state, fields);
  } else if (path == "/api/update") {
    // Updating ends with a restart: never while someone streams, unless they end it first.
    if (streaming(state)) {
      // The refusal is recorded in the update status; the reply is still the plain state.
      update::STATUS.set_state("error:" + std::string(kStreamRunning), 0.0f);
    } else {
      start_update_worker(state);
      wait_ms(200);
    }
  } else if (path == "/api/install") {
    // Like an update, an install hands over to a new process.
    if (streaming(state)) return install_refused(kStreamRunning);
    auto installed = install::install();
    if (!installed) return install_refused(installed.error());
    start_install_hand_over(state, std::move(installed).value());
    return Reply{"200 OK", kJson, "{\"installed\":true}"};
  } else if (path == "/api/unpair") {
    unpair(fields);
  } else if (path == "/api/pin/new") {
    // A new PIN restarts a running host; a stopped host stays stopped.
    if (host_running(state)) {
      stop_child(state, Kind::Host);
      host_error(state, start_host_if_stopped(state));
      wait_ms(400);
    }
  } else if (path == "/api/discover") {
    discover(state);
  } else if (path == "/api/settings") {
    change_settings(state, fields);
  }
  return state_reply(state);
}

Reply route(const StateRef& state, std::string_view method, std::string_view path,
            std::string_view body) {
  // An empty show function makes "/api/show" answer "ok" without doing anything, and cross_site
  // stays false, so state reads count as polls.
  return Routes(state, {})(method, path, body);
}

}  // namespace nyro::ui
