// The controller's routes driving its real children: the host it starts pairs and admits real
// players, the owner's answers and orders reach it, the player child it starts keeps its PIN off
// its command line, and both stop on request.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "proto/config.h"
#include "support/eventually.h"
#include "support/line_process.h"
#include "support/player_screen.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "ui/children.h"
#include "ui/router.h"
#include "ui/state.h"

namespace nyro::ui {
namespace {

using nyro::test::alive;
using nyro::test::eventually;

using namespace std::chrono_literals;
using Json = nlohmann::json;

class ChildrenE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    ASSERT_FALSE(screen_.display().empty()) << "the players' virtual display did not start";
    // The children inherit the controller's environment: no sound server, the test's folder.
    ::setenv("PULSE_SERVER", "unix:/nonexistent", 1);
    std::filesystem::create_directories(home_.dir());
    state_ = make_state(std::filesystem::path(NYRO_BINARY));
    routes_ = std::make_unique<Routes>(state_, std::function<void()>{});
  }
  void TearDown() override {
    stop_child(state_, Kind::Player);
    stop_child(state_, Kind::Host);
  }

  Json post(const std::string& path, const std::string& body = "") {
    const Reply reply = (*routes_)("POST", path, body);
    EXPECT_EQ(reply.status, "200 OK") << path;
    return Json::parse(reply.body);
  }
  Json state() { return Json::parse((*routes_)("GET", "/api/state-unused", "").body); }

  // A guest's entry in the state, or null.
  Json guest(const std::string& token) {
    const Json now = state();
    for (const auto& g : now["host"]["guests"]) {
      if (g["token"] == token) return g;
    }
    return nullptr;
  }

  // A player of another device: its own configuration folder, on the players' display.
  std::unique_ptr<test::LineProcess> player(const std::string& name, const std::string& pin) {
    const auto home = home_.root() / name;
    std::filesystem::create_directories(home);
    return std::make_unique<test::LineProcess>(
        std::vector<std::string>{NYRO_BINARY, "play", "127.0.0.1", "--pin", pin, "--no-prompt"},
        std::vector<std::string>{"NYRO_HOME=" + home.string(), "DISPLAY=" + screen_.display()},
        /*capture_errors=*/true);
  }

  test::TempHome home_;
  test::PlayerScreen screen_;
  StateRef state_;
  std::unique_ptr<Routes> routes_;
};

TEST_F(ChildrenE2E, HostAndPlayerThroughTheRoutes) {
  // The host starts and shows its PIN.
  ASSERT_EQ(post("/api/host/start")["host"]["running"], true);
  std::string pin;
  ASSERT_TRUE(eventually([&] { return (pin = state()["host"]["pin"]).size() == 6; }))
      << state().dump();

  // The first player is let in at once.
  auto first = player("first", pin);
  ASSERT_TRUE(first->wait_line("@connected ", 60s)) << first->output();
  std::string first_token;
  ASSERT_TRUE(eventually([&] {
    const Json guests = state()["host"]["guests"];
    if (guests.size() == 1) first_token = guests[0]["token"];
    return !first_token.empty();
  })) << state().dump();
  EXPECT_EQ(state()["host"]["client"], "127.0.0.1");

  // The second waits for the owner, who accepts it.
  auto second = player("second", pin);
  ASSERT_TRUE(second->wait_line("@waiting", 60s)) << second->output();
  std::string second_token;
  ASSERT_TRUE(eventually([&] {
    const Json requests = state()["host"]["requests"];
    if (requests.size() == 1) second_token = requests[0]["token"];
    return !second_token.empty();
  })) << state().dump();
  EXPECT_NE(second_token, first_token);
  post("/api/guest", "token=" + second_token + "&action=accept");
  ASSERT_TRUE(second->wait_line("@connected ", 60s)) << second->output();
  ASSERT_TRUE(eventually([&] { return !guest(second_token).is_null(); })) << state().dump();
  EXPECT_TRUE(state()["host"]["requests"].empty());

  // Keyboard and mouse orders, and a kick.
  const bool second_kbm = guest(second_token)["kbm"];
  post("/api/guest", "token=" + second_token + "&action=kbm&on=" + (second_kbm ? "0" : "1"));
  EXPECT_TRUE(eventually([&] { return guest(second_token)["kbm"] == !second_kbm; }))
      << state().dump();
  post("/api/guest", "token=" + first_token + "&action=kick");
  EXPECT_TRUE(eventually([&] { return guest(first_token).is_null(); })) << state().dump();
  EXPECT_TRUE(first->wait_exit(60s).has_value());

  // The controller's own player: its PIN is not among its arguments.
  Json started = post("/api/play", "addr=127.0.0.1&pin=" + pin);
  EXPECT_EQ(started["play"]["running"], true);
  EXPECT_EQ(started["play"]["target"], "127.0.0.1:47810");
  pid_t child = -1;
  {
    std::lock_guard lock(state_->mutex);
    ASSERT_TRUE(state_->state.play_child);
    child = state_->state.play_child->pid();
  }
  const std::string cmdline =
      proto::read_file("/proc/" + std::to_string(child) + "/cmdline").value_or("");
  EXPECT_NE(cmdline.find("127.0.0.1:47810"), std::string::npos);
  EXPECT_EQ(cmdline.find(pin), std::string::npos) << cmdline;
  // It pairs with the PIN from its environment and waits for the owner like any newcomer. The
  // player's word that it waits and the host's request come through two children's outputs, in
  // either order.
  Json requests;
  ASSERT_TRUE(eventually([&] {
    const Json now = state();
    requests = now["host"]["requests"];
    return now["play"]["waiting"] == true && requests.size() == 1;
  })) << state().dump();
  post("/api/guest", "token=" + requests[0]["token"].get<std::string>() + "&action=accept");
  EXPECT_TRUE(eventually([&] { return state()["play"]["connected"] == true; })) << state().dump();

  EXPECT_EQ(post("/api/play/stop")["play"]["running"], false);
  EXPECT_FALSE(alive(child));

  // The host is asked to stop: it says goodbye to its player before it ends.
  pid_t host = -1;
  {
    std::lock_guard lock(state_->mutex);
    ASSERT_TRUE(state_->state.host_child);
    host = state_->state.host_child->pid();
  }
  EXPECT_EQ(post("/api/host/stop")["host"]["running"], false);
  EXPECT_FALSE(alive(host));
  EXPECT_TRUE(second->wait_exit(60s).has_value()) << second->output();
  EXPECT_TRUE(second->wait_error("NYRO: ", 10s)) << second->output();
}

}  // namespace
}  // namespace nyro::ui
