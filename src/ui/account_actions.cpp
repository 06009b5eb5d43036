#include "ui/account_actions.h"

#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "link/invite.h"
#include "proto/hex.h"
#include "ui/children.h"
#include "ui/host_lines.h"

namespace nyro::ui {

namespace {

using Json = nlohmann::json;

// How long a host started for a brokered connection gets before it is handed the room.
constexpr auto kHostStartPause = std::chrono::milliseconds(600);

std::string field(const Form& form, const std::string& key) {
  auto it = form.find(key);
  return it == form.end() ? std::string() : it->second;
}

// A member of an object as text; empty when it is missing or not text.
std::string text_of(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A request whose reply only matters for its success; on success the account view is read
// again.
std::string request_then_refresh(cloud::Cloud& cloud, const std::string& op, Json body) {
  auto reply = cloud.request(op, std::move(body));
  if (!reply) return reply.error();
  cloud.refresh();
  return {};
}

std::string text(const Status& status) { return status ? std::string() : status.error(); }

// Reaches a PC through the account server and plays it.
std::string connect(const StateRef& state, cloud::Cloud& cloud, const Form& form) {
  const std::string user = field(form, "user");
  auto reply = cloud.request("connect", {{"device", field(form, "device")}, {"user", user}});
  if (!reply) return reply.error();
  const std::string link = "nyro://" + text_of(*reply, "relay") +
                           "/#c=" + text_of(*reply, "secret") + "&r=" + text_of(*reply, "room");
  if (!link::parse(link, *state->context.settings)) return "the NYRO server sent something unexpected";

  stop_child(state, Kind::Player);
  // The link carries the room's secret: spawn_child hands it to the player through its
  // environment, never on the command line.
  std::vector<std::string> words = {"play", link, "--no-prompt", "--use-settings"};
  // Only one's own PC is trusted. A view that names nobody trusts nobody, even for an empty
  // user field.
  const std::string me = cloud_view_user(cloud);
  if (!me.empty() && user == me) words.push_back("--trusted");
  Status started = spawn_child(state, Kind::Player, words);
  {
    std::lock_guard lock(state->mutex);
    state->state.play.target = text_of(*reply, "name");
  }
  return text(started);
}

bool hex_digits(std::string_view value, std::size_t count) {
  return value.size() == count && proto::all_hex(value);
}

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool relay_address(std::string_view value) {
  if (value.empty() || value.size() > 99) return false;
  for (char c : value) {
    if (!ascii_alnum(c) && c != '.' && c != '-' && c != ':') return false;
  }
  return true;
}

bool user_name(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    if (!ascii_alnum(c) && c != '.' && c != '_') return false;
  }
  return true;
}

}  // namespace

std::string cloud_view_user(const cloud::Cloud& cloud) {
  const Json parsed = Json::parse(cloud.json(), nullptr, false);
  if (!parsed.is_object()) return {};
  auto view = parsed.find("view");
  if (view == parsed.end() || !view->is_object()) return {};
  return text_of(*view, "user");
}

std::string cloud_action(const StateRef& state, const Form& form) {
  const std::shared_ptr<cloud::Cloud> client = cloud::get();
  if (!client) return "NYRO accounts are not set up";
  cloud::Cloud& cloud = *client;
  const std::string action = field(form, "action");

  if (action == "register") {
    return text(cloud.sign_in(true, field(form, "user"), field(form, "pass"), "", ""));
  }
  if (action == "login") {
    return text(cloud.sign_in(false, field(form, "user"), field(form, "pass"),
                              field(form, "recovery"), field(form, "totp")));
  }
  if (action == "totp_code") return text(cloud.submit_code(field(form, "code")));
  if (action == "cancel_waiting") {
    cloud.cancel_waiting();
    return {};
  }
  if (action == "totp_setup") return text(cloud.totp_setup());
  if (action == "totp_confirm") return text(cloud.totp_confirm(field(form, "code")));
  if (action == "totp_off") return text(cloud.totp_off(field(form, "code")));
  if (action == "totp_cancel") {
    cloud.totp_cancel();
    return {};
  }
  if (action == "approve") return text(cloud.approve(field(form, "id"), field(form, "mode")));
  if (action == "recovery_seen") {
    cloud.clear_recovery();
    return {};
  }
  if (action == "logout") {
    cloud.sign_out();
    return {};
  }
  if (action == "friend_add" || action == "friend_accept" || action == "friend_remove") {
    return request_then_refresh(cloud, action, {{"user", field(form, "user")}});
  }
  if (action == "forget_device") {
    return request_then_refresh(cloud, action, {{"device", field(form, "device")}});
  }
  if (action == "device") {
    const Json device = cloud::device(cloud.local());
    auto member = [&](const char* key) { return device.contains(key) ? device[key] : Json(); };
    return request_then_refresh(cloud, action,
                                {{"host", member("host")}, {"name", member("name")}});
  }
  if (action == "connect") return connect(state, cloud, form);
  return "unknown action";
}

std::optional<std::string> cloud_command(const Json& event) {
  const std::string room = text_of(event, "room");
  const std::string secret = text_of(event, "secret");
  const std::string relay = text_of(event, "relay");
  const std::string from = text_of(event, "from");
  if (!hex_digits(room, 32) || !hex_digits(secret, 64) || !relay_address(relay) ||
      !user_name(from)) {
    return std::nullopt;
  }
  const auto own = event.is_object() ? event.find("own") : event.end();
  const bool is_own = own != event.end() && own->is_boolean() && own->get<bool>();
  return "cloud " + room + " " + secret + " " + (is_own ? "1" : "0") + " " + relay + " " + from;
}

void on_cloud_incoming(const StateRef& state, const Json& event) {
  // The room's secret travels to the host on its standard input, never on a command line.
  const std::optional<std::string> command = cloud_command(event);
  if (!command) return;
  bool running = false;
  {
    std::lock_guard lock(state->mutex);
    running = state->state.host.running;
  }
  if (!running) {
    // Checks again under the host's start lock, so a start by the user in between does not
    // make a second host.
    if (Status started = start_host_if_stopped(state); !started) {
      std::lock_guard lock(state->mutex);
      state->state.host.error = started.error();
      return;
    }
    std::this_thread::sleep_for(kHostStartPause);
  }
  (void)host_command(state, *command);
}

}  // namespace nyro::ui
