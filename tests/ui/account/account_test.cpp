// The controller's account actions through POST "/api/cloud" and the brokered connections the
// account server hands to this PC, against the test account server. The controller's account
// client is the process's own (started from the settings, as the controller starts it); the
// other users are clients of their own in this process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cloud/cloud.h"
#include "cloud/server/account_server.h"
#include "proto/config.h"
#include "proto/hex.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "ui/account_actions.h"
#include "ui/children.h"
#include "ui/router.h"

namespace nyro::ui {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::eventually;
namespace fs = std::filesystem;

// Events handed to another user's client, kept for the test.
struct Events {
  std::mutex mu;
  std::vector<Json> got;
  cloud::Callback callback() {
    return [this](const Json& event) {
      std::lock_guard lock(mu);
      got.push_back(event);
    };
  }
  std::vector<Json> all() {
    std::lock_guard lock(mu);
    return got;
  }
};

class AccountActions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready());
    ::setenv("FAKE_CHILD_DIR", home_.root().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_.root() / "data").c_str(), 1);
    write_settings("Desk One");
    state_ = make_state(fs::path(NYRO_FAKE_CHILD));
    // As the controller starts it: the events go to the brokered-connection handler.
    cloud::start([state = state_](const Json& event) { on_cloud_incoming(state, event); },
                 cloud::Local{state_->context.settings, "Desk One"});
    ASSERT_TRUE(cloud::get());
    ASSERT_TRUE(eventually([] { return cloud::get()->status() == "signed-out"; }));
  }
  void TearDown() override {
    stop_child(state_, Kind::Player);
    stop_child(state_, Kind::Host);
    ::unsetenv("XDG_DATA_HOME");
  }

  void write_settings(const std::string& name) {
    home_.write("settings.txt", "cloud_server=" + server_.address() + "\ncloud_key=" +
                                    server_.public_key() + "\nname=" + name + "\n");
  }

  // POSTs the form to "/api/cloud": the error text and the state JSON that came with it.
  std::pair<std::string, Json> post(const std::string& body) {
    const Reply reply = route(state_, "POST", "/api/cloud", body);
    EXPECT_EQ(reply.status, "200 OK");
    EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");
    Json parsed = Json::parse(reply.body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("error") || !parsed["error"].is_string()) {
      ADD_FAILURE() << body << " -> " << reply.body;
      return {"(no answer)", Json()};
    }
    return {parsed["error"].get<std::string>(), parsed["state"]};
  }
  // POSTs and expects the error text; gives the account part of the state.
  Json expect(const std::string& body, const std::string& error) {
    auto [got, state] = post(body);
    EXPECT_EQ(got, error) << body;
    return state["cloud"];
  }
  Json account() { return Json::parse(cloud::get()->json()); }

  // Another device's client, signed out. Made before anyone signs in: the clients of this process
  // share one stored session, which a client started later would resume.
  std::shared_ptr<cloud::Cloud> other(Events& events) {
    auto key = proto::from_hex(server_.public_key());
    cloud::Timings fast;
    fast.tick = 50ms;
    auto client = cloud::launch(server_.address(), *key, events.callback(), fast);
    EXPECT_TRUE(eventually([&] { return client->status() == "signed-out"; }));
    return client;
  }

  std::string file(pid_t pid, const char* what) const {
    return proto::read_file(home_.root() / (std::to_string(pid) + "." + what)).value_or("");
  }
  pid_t pid_of(Kind kind) {
    std::lock_guard lock(state_->mutex);
    auto& slot = kind == Kind::Host ? state_->state.host_child : state_->state.play_child;
    return slot ? slot->pid() : -1;
  }
  // The start records of the players started so far, oldest first (a fake player given only
  // flags ends at once, so it is found by its record, not in the state).
  std::vector<std::string> player_records() {
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    for (const auto& e : fs::directory_iterator(home_.root())) {
      if (e.path().extension() != ".started") continue;
      std::string text = proto::read_file(e.path()).value_or("");
      if (text.starts_with("arg play\n")) found.emplace_back(e.last_write_time(), text);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
  }
  std::uint64_t player_generation() {
    std::lock_guard lock(state_->mutex);
    return state_->state.play.generation;
  }
  std::string command_line(pid_t pid) {
    return proto::read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  }

  test::TempHome home_;
  test::AccountServer server_;
  StateRef state_;
};

TEST_F(AccountActions, SignInAuthenticatorCodesDeviceApprovalAndSignOut) {
  Events laptop_events;
  auto laptop = other(laptop_events);
  // Fields the action does not read are not sent: a registration has no codes.
  Json cloud = expect("action=register&user=ana&pass=pw1&recovery=XX&totp=999", "");
  EXPECT_EQ(cloud["status"], "on");
  EXPECT_EQ(cloud["view"]["user"], "ana");
  EXPECT_EQ(cloud["recovery"].get<std::string>().size(), 8u);
  EXPECT_EQ(expect("action=recovery_seen", "")["recovery"], "");
  EXPECT_EQ(expect("action=register&user=ana&pass=pw1", "username taken")["status"], "on");

  // The authenticator: set up, a wrong code, the right one.
  EXPECT_EQ(expect("action=totp_setup", "")["totp_setup"]["secret"], "JBSWY3DPEHPK3PXP");
  EXPECT_EQ(expect("action=totp_confirm&code=000000", "wrong authenticator code")["view"]["totp"],
            false);
  cloud = expect("action=totp_confirm&code=123456", "");
  EXPECT_EQ(cloud["view"]["totp"], true);
  EXPECT_TRUE(cloud["totp_setup"].is_null());
  EXPECT_FALSE(expect("action=totp_setup", "")["totp_setup"].is_null());
  EXPECT_TRUE(expect("action=totp_cancel", "")["totp_setup"].is_null());

  // A sign-in on another device waits for this one's approval.
  auto held = laptop->request(
      "login", {{"device", {{"id", "999"}, {"name", "Laptop"}}}, {"pass", "pw1"}, {"user", "ana"}});
  ASSERT_TRUE(held) << held.error();
  const std::string approval = (*held)["pending"].get<std::string>();
  ASSERT_TRUE(eventually([&] { return account()["view"]["approvals"].size() == 1; }));
  EXPECT_EQ(account()["view"]["approvals"][0]["device"], "Laptop");
  expect("action=approve&id=nope&mode=once", "no such approval");
  expect("action=approve&id=" + approval + "&mode=once", "");
  EXPECT_TRUE(eventually([&] { return laptop->status() == "on"; }));
  laptop->sign_out();

  // Signed out, then in again with the authenticator code.
  cloud = expect("action=logout", "");
  EXPECT_EQ(cloud["status"], "signed-out");
  EXPECT_TRUE(cloud["view"].is_null());
  expect("action=login&user=ana&pass=nope", "wrong username or password");
  expect("action=login&user=ana&pass=pw1&totp=111111", "wrong authenticator code");
  EXPECT_EQ(expect("action=login&user=ana&pass=pw1&totp=123456", "")["status"], "on");

  // This device forgotten, a sign-in waits for a code.
  std::string me;
  const Json signed_in = account();
  for (const auto& d : signed_in["view"]["devices"]) {
    if (d["this"] == true) me = d["id"].get<std::string>();
  }
  ASSERT_FALSE(me.empty());
  cloud = expect("action=forget_device&device=" + me, "");
  for (const auto& d : cloud["view"]["devices"]) EXPECT_NE(d["id"], me);
  expect("action=logout", "");
  cloud = expect("action=login&user=ana&pass=pw1", "");
  EXPECT_EQ(cloud["status"], "awaiting");
  EXPECT_EQ(cloud["waiting"]["code"], true);
  expect("action=totp_code&code=000000", "wrong authenticator code");
  EXPECT_EQ(expect("action=totp_code&code=123456", "")["status"], "on");
  expect("action=totp_off&code=000000", "wrong authenticator code");
  EXPECT_EQ(expect("action=totp_off&code=123456", "")["view"]["totp"], false);

  // A waiting sign-in given up.
  expect("action=logout", "");
  expect("action=totp_code&code=123456", "sign in first");
  expect("action=cancel_waiting", "");
  EXPECT_EQ(cloud::get()->status(), "signed-out");

  for (const char* body : {"", "user=ana", "action=", "action=dance", "action=Login"}) {
    expect(body, "unknown action");
  }
}

TEST_F(AccountActions, FriendsDeviceNameAndConnectingToAFriendsPcAndOnesOwn) {
  Events bob_events, own_events;
  auto bob = other(bob_events);
  auto second = other(own_events);
  expect("action=register&user=ana&pass=pw1", "");
  ASSERT_TRUE(bob->sign_in(true, "bob", "pw2", "", ""));

  // Friends: a request answered here, then removed and asked for again.
  expect("action=friend_add&user=zed", "no such user");
  ASSERT_TRUE(bob->request("friend_add", {{"user", "ana"}}));
  ASSERT_TRUE(eventually([&] { return account()["view"]["incoming"] == Json::array({"bob"}); }));
  Json cloud = expect("action=friend_accept&user=bob", "");
  EXPECT_EQ(cloud["view"]["friends"].size(), 1u);
  EXPECT_EQ(cloud["view"]["friends"][0]["user"], "bob");
  EXPECT_EQ(cloud["view"]["incoming"], Json::array());
  expect("action=friend_accept&user=bob", "no such request");

  // The device record follows the settings' name.
  write_settings("Study PC");
  cloud = expect("action=device", "");
  bool renamed = false;
  for (const auto& d : cloud["view"]["devices"])
    renamed |= d["this"] == true && d["name"] == "Study PC";
  EXPECT_TRUE(renamed) << cloud.dump();

  // A friend's PC: played through the account link, which goes to the player's environment;
  // not trusted.
  auto [error, state] = post("action=connect&user=bob&device=");
  EXPECT_EQ(error, "");
  EXPECT_EQ(state["play"]["target"], "Desk One");  // bob's device, named when bob signed in
  ASSERT_TRUE(eventually([&] { return bob_events.all().size() == 1; }));
  const Json to_bob = bob_events.all()[0];
  EXPECT_EQ(to_bob["from"], "ana");
  EXPECT_EQ(to_bob["own"], false);
  const auto link = [](const Json& event) {
    return "nyro://127.0.0.1:47820/#c=" + event["secret"].get<std::string>() +
           "&r=" + event["room"].get<std::string>();
  };
  ASSERT_TRUE(eventually([&] { return player_records().size() == 1; }));
  std::string record = player_records()[0];
  EXPECT_EQ(record.substr(0, record.find("fd ")),
            "arg play\narg --no-prompt\narg --use-settings\nNYRO_PLAY_PIN=\nNYRO_PLAY_LINK=" +
                link(to_bob) + "\n");

  // One's own PC (another device signed in to the same account): trusted.
  ASSERT_TRUE(second->sign_in(false, "ana", "pw1", "", ""));
  std::tie(error, state) = post("action=connect&user=ana");
  EXPECT_EQ(error, "");
  ASSERT_TRUE(eventually([&] { return own_events.all().size() == 1; }));
  EXPECT_EQ(own_events.all()[0]["own"], true);
  ASSERT_TRUE(eventually([&] { return player_records().size() == 2; }));
  record = player_records()[1];
  EXPECT_EQ(record.substr(0, record.find("fd ")),
            "arg play\narg --no-prompt\narg --use-settings\narg --trusted\nNYRO_PLAY_PIN=\n"
            "NYRO_PLAY_LINK=" +
                link(own_events.all()[0]) + "\n");

  // A refused connect changes nothing of the player.
  {
    std::lock_guard lock(state_->mutex);
    state_->state.play.target = "kept";
  }
  const std::uint64_t generation = player_generation();
  std::tie(error, state) = post("action=connect&user=zed");
  EXPECT_EQ(error, "not a friend");
  EXPECT_EQ(state["play"]["target"], "kept");
  EXPECT_EQ(player_generation(), generation);

  cloud = expect("action=friend_remove&user=bob", "");
  EXPECT_EQ(cloud["view"]["friends"], Json::array());
  EXPECT_EQ(expect("action=friend_add&user=bob", "")["view"]["outgoing"], Json::array({"bob"}));
}

TEST_F(AccountActions, ABrokeredConnectionStartsTheHostAndHandsItTheRoomOnItsInput) {
  Events bob_events;
  auto bob = other(bob_events);
  expect("action=register&user=ana&pass=pw1", "");
  ASSERT_TRUE(bob->sign_in(true, "bob", "pw2", "", ""));
  ASSERT_TRUE(bob->request("friend_add", {{"user", "ana"}}));
  ASSERT_TRUE(eventually([&] { return account()["view"]["incoming"] == Json::array({"bob"}); }));
  expect("action=friend_accept&user=bob", "");

  // The host does not run: it is started, then handed the room.
  auto reply = bob->request("connect", {{"user", "ana"}});
  ASSERT_TRUE(reply) << reply.error();
  const auto line = [](const Json& r) {
    return "cloud " + r["room"].get<std::string>() + " " + r["secret"].get<std::string>() +
           " 0 127.0.0.1:47820 bob\n";
  };
  ASSERT_TRUE(eventually([&] { return pid_of(Kind::Host) > 0; }));
  const pid_t host = pid_of(Kind::Host);
  ASSERT_TRUE(eventually([&] { return file(host, "stdin") == line(*reply); }))
      << file(host, "stdin");
  // Only "host" on its command line; the secret went to its input.
  EXPECT_EQ(command_line(host), std::string(NYRO_FAKE_CHILD) + '\0' + "host" + '\0');

  // The host runs: the next connection goes to the same host.
  auto again = bob->request("connect", {{"user", "ana"}});
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(eventually([&] { return file(host, "stdin") == line(*reply) + line(*again); }))
      << file(host, "stdin");
  EXPECT_EQ(pid_of(Kind::Host), host);
}

TEST_F(AccountActions, AHostThatCannotStartKeepsItsErrorAndGetsNoCommand) {
  const StateRef broken = make_state(home_.root() / "missing-program");
  const std::string room(32, 'a'), secret(64, 'b');
  on_cloud_incoming(broken,
                    {{"room", room}, {"secret", secret}, {"relay", "r:1"}, {"from", "bob"}});
  std::lock_guard lock(broken->mutex);
  EXPECT_FALSE(broken->state.host.running);
  EXPECT_FALSE(broken->state.host.error.empty());
}

}  // namespace
}  // namespace nyro::ui
