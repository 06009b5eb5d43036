#include "ui/native/snapshot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "frame_support.h"

namespace nyro::ui::native {
namespace {

class FakeController : public Controller {
 public:
  std::string state;
  std::string reply;
  int polls = 0;
  int reads = 0;
  std::string last_route;
  std::string state_json() override {
    ++reads;
    return state;
  }
  std::string route(std::string_view method, std::string_view path,
                    std::string_view body) override {
    last_route = std::string(method) + " " + std::string(path) + " " + std::string(body);
    return reply;
  }
  void polled() override { ++polls; }
  bool stay_when_closed() override { return false; }
};

using Clock = std::chrono::steady_clock;

TEST(Snapshot, ParsesOnlyWhenTheTextChangesAndStampsOnlyWhenVisible) {
  FakeController ctl;
  App app;
  const auto t0 = Clock::now();
  app.last_sample = t0;
  ctl.state = testing::read_file(testing::fixture_path("idle.json"));
  EXPECT_TRUE(snapshot(app, ctl, true, t0));
  EXPECT_EQ(s(member(app.last_json, "self"), "name"), "GAMING-PC");
  EXPECT_EQ(ctl.polls, 1);
  // The same text again: no change; a hidden or minimised window does not stamp the poll.
  app.last_json = Json();  // a parse would bring it back
  EXPECT_FALSE(snapshot(app, ctl, false, t0));
  EXPECT_TRUE(app.last_json.is_null());
  EXPECT_EQ(ctl.polls, 1);
  ctl.state = "not json";
  EXPECT_TRUE(snapshot(app, ctl, true, t0));
  EXPECT_TRUE(app.last_json.is_null());
  EXPECT_EQ(ctl.polls, 2);
}

TEST(Snapshot, HistoriesSampleThePreviousStateOnceASecond) {
  FakeController ctl;
  App app;
  auto t = Clock::now();
  app.last_sample = t;
  ctl.state = testing::read_file(testing::fixture_path("playing.json"));
  snapshot(app, ctl, true, t);
  // Less than a second later: no sample.
  snapshot(app, ctl, true, t + std::chrono::milliseconds(900));
  EXPECT_TRUE(app.fps_history.empty());
  for (int i = 1; i <= 70; ++i) snapshot(app, ctl, true, t + std::chrono::seconds(i));
  ASSERT_EQ(app.fps_history.size(), 60u);  // at most 60, the oldest dropped
  EXPECT_FLOAT_EQ(app.fps_history.back(), 59.9f);
  EXPECT_FLOAT_EQ(app.mbps_history.back(), 24.5f);
  // Sharing to a guest samples the host's figures.
  ctl.state = testing::read_file(testing::fixture_path("hosting.json"));
  snapshot(app, ctl, true, t + std::chrono::seconds(71));  // samples the playing state
  snapshot(app, ctl, true, t + std::chrono::seconds(72));
  EXPECT_FLOAT_EQ(app.mbps_history.back(), 24.5f);
  EXPECT_EQ(app.fps_history.size(), 60u);
  // Nothing streaming: both emptied at the next sample.
  ctl.state = testing::read_file(testing::fixture_path("idle.json"));
  snapshot(app, ctl, true, t + std::chrono::seconds(73));
  snapshot(app, ctl, true, t + std::chrono::seconds(74));
  EXPECT_TRUE(app.fps_history.empty());
  EXPECT_TRUE(app.mbps_history.empty());
}

TEST(Snapshot, ConsumesTheFlagsOfBackgroundWork) {
  FakeController ctl;
  ctl.state = "{}";
  App app;
  app.scanning = true;
  app.view = 1;
  SCAN_DONE = true;
  GO_MAIN = true;
  snapshot(app, ctl, false);
  EXPECT_FALSE(app.scanning);
  EXPECT_EQ(app.view, 0);
  EXPECT_FALSE(SCAN_DONE.load());
  EXPECT_FALSE(GO_MAIN.load());
  // Leaving the account view does not leave the settings view.
  app.view = 2;
  GO_MAIN = true;
  snapshot(app, ctl, false);
  EXPECT_EQ(app.view, 2);
}

TEST(Post, ReplyBodyIsParsedAsJson) {
  FakeController ctl;
  ctl.reply = R"({"error":"wrong PIN","state":{}} )";
  const Json r = post(ctl, "/api/cloud", "action=login&user=" + enc("a b"));
  EXPECT_EQ(ctl.last_route, "POST /api/cloud action=login&user=a%20b");
  EXPECT_EQ(s_field(r, "error"), "wrong PIN");
  ctl.reply = "not found";
  EXPECT_TRUE(post(ctl, "/nowhere", "").is_null());
}

}  // namespace
}  // namespace nyro::ui::native
