#include "main/account.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <thread>

#include "client/run.h"
#include "cloud/cloud.h"
#include "cloud/password.h"
#include "core/crypto.h"
#include "core/utf8.h"
#include "main/invites.h"
#include "parse_play/parse_play.h"
#include "proto/computer_name.h"
#include "settings/source.h"
#include "ui/sign_in_notice.h"

namespace nyro {

using cloud::Cloud;

namespace {

using Json = nlohmann::json;

// One write per line: the reader thread's lines never split the main thread's. The text goes out
// as it is, not through the status-line writer, which would fold the account view's JSON onto
// one line.
void write_line(const std::string& line) {
  std::string whole = line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

std::string word(const std::vector<std::string>& words, std::size_t i) {
  return i < words.size() ? words[i] : "";
}

std::string dash_empty(const std::string& text) { return text == "-" ? "" : text; }

constexpr const char* kSubCommands[] = {"login", "register", "logout", "state",  "approve",
                                        "add",   "accept",   "remove", "connect"};

// The sub-commands with their arguments, for a word that is none of them.
constexpr const char* kUsage =
    "  nyro account login <user> [password] [recovery code or -] [authenticator code or -]\n"
    "  nyro account register <user> [password] [recovery code or -] [authenticator code or -]\n"
    "  nyro account logout\n"
    "  nyro account state\n"
    "  nyro account approve <approval id> once|always|deny\n"
    "  nyro account add <user>\n"
    "  nyro account accept <user>\n"
    "  nyro account remove <user>\n"
    "  nyro account connect <user> <device id> [play options]";

std::string text_of(const Json& value, const char* key) {
  if (!value.is_object()) return "";
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : "";
}

// Checks `status` up to `checks` times, 100 ms apart, until `done` holds.
template <class Done>
void wait_for(const Cloud& cloud, int checks, Done done) {
  for (int i = 0; i < checks && !done(cloud.status()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Status connect(Cloud& cloud, const std::vector<std::string>& words, bool debug) {
  std::string user = word(words, 1);
  auto reply = cloud.request("connect", {{"device", word(words, 2)}, {"user", user}});
  if (!reply) return reply.take_error();
  std::string link = "nyro://" + text_of(*reply, "relay") + "/#c=" + text_of(*reply, "secret") +
                     "&r=" + text_of(*reply, "room");
  std::vector<std::string> args{link};
  auto own = reply->find("own");
  bool trusted = own != reply->end() && own->is_boolean() && own->get<bool>();
  if (!trusted) trusted = user == text_of(cloud.view(), "user");
  if (trusted) args.push_back("--trusted");
  for (std::size_t i = 3; i < words.size(); ++i) args.push_back(words[i]);
  write_line("Connecting to " + utf8::without_controls(text_of(*reply, "name")) + "...");
  auto options = parse_play(args, *cloud.local().settings);
  if (!options) return options.take_error();
  return client::run(std::move(*options), invite_reader(cloud.local().settings, debug));
}

}  // namespace

Status account_command(const std::vector<std::string>& words) {
  const std::string sub = word(words, 0);
  // A word that is no sub-command is said at once, not after the wait for the server.
  if (std::find(std::begin(kSubCommands), std::end(kSubCommands), sub) == std::end(kSubCommands)) {
    return fail("unknown account command \"" + sub + "\"\n\n" + kUsage);
  }
  const bool signing_in = sub == "login" || sub == "register";
  // This role's entry: the settings file and the computer's name are read from here on.
  cloud::Local local{settings::file_source(),
                     proto::computer_name(std::getenv("COMPUTERNAME")).value_or("")};
  const bool debug = std::getenv("NYRO_DEBUG") != nullptr;
  const std::shared_ptr<const settings::Source> settings = local.settings;
  cloud::start(
      [](const Json& event) {
        auto from = event.is_object() ? event.find("from") : event.end();
        bool named = event.is_object() && from != event.end() && from->is_string();
        // Like every text from the server that is printed: no control characters, so that it
        // cannot move the cursor, change colours or end the line.
        write_line("incoming connection from " +
                   (named ? utf8::without_controls(from->get<std::string>()) : std::string("?")));
      },
      std::move(local),
      [settings](const std::string& device) { ui::notify_sign_in_asked(*settings, device); });
  std::shared_ptr<Cloud> cloud = cloud::get();
  if (!cloud) return fail("set cloud_server and cloud_key in the settings first");

  // Asked only once the client exists, so that a command that cannot run never asks; the
  // client connects meanwhile.
  std::string password = word(words, 2);
  if (signing_in && words.size() < 3) {
    auto typed = cloud::read_password();
    if (!typed) return typed.take_error();
    password = std::move(*typed);
  }

  wait_for(*cloud, 100, [](const std::string& s) { return s == "on" || s == "signed-out"; });
  write_line("server: " + cloud->status());

  if (signing_in) {
    Status signed_in = cloud->sign_in(sub == "register", word(words, 1), password,
                                      dash_empty(word(words, 3)), dash_empty(word(words, 4)));
    crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(password.data()), password.size()));
    if (!signed_in) return signed_in;
    if (auto flags = cloud->waiting_flags(); flags && flags->second) {
      wait_for(*cloud, 1800, [](const std::string& s) { return s != "awaiting"; });
    }
    std::string recovery = cloud->recovery();
    write_line("sign-in: " + cloud->status() +
               (recovery.empty() ? "" : " (recovery code " + recovery + ")"));
  } else if (sub == "logout") {
    cloud->sign_out();
  } else if (sub == "state") {
  } else if (sub == "approve") {
    if (Status s = cloud->approve(word(words, 1), word(words, 2)); !s) return s;
  } else if (sub == "add" || sub == "accept" || sub == "remove") {
    std::string op = sub == "add"      ? "friend_add"
                     : sub == "accept" ? "friend_accept"
                                       : "friend_remove";
    auto reply = cloud->request(op, {{"user", word(words, 1)}});
    if (!reply) return reply.take_error();
  } else if (sub == "connect") {
    return connect(*cloud, words, debug);
  } else {
    return fail("unknown account command \"" + sub + "\"");
  }
  cloud->refresh();
  write_line(cloud->view().dump(2, ' ', false, Json::error_handler_t::replace));
  return {};
}

}  // namespace nyro
