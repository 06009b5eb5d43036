/*
 * Tests that StateController exposes the shared interface state as JSON, sends requests through
 * the same router the interface uses, stamps the process-wide last-poll clock, and decides whether
 * to stay running when the window closes. Each test builds a controller over one state made in a
 * temporary home, so settings the router writes land in that home's settings.txt. The
 * stay-when-closed answer combines the stay_online setting with a sign-in check passed in as a
 * function, or with the process's own account client when none is given.
 */
#include "ui/native/state_controller.h"

#include <gtest/gtest.h>

#include <thread>

#include "proto/now.h"
#include "support/temp_home.h"
#include "ui/process_slots.h"
#include "ui/state_json.h"

namespace nyro::ui::native {
namespace {

class StateControllerTest : public ::testing::Test {
 protected:
  // Declared before state_, so the temporary home already exists when make_state runs; member
  // order decides construction order.
  test::TempHome home_;
  StateRef state_ = make_state();
};

TEST_F(StateControllerTest, ReadsTheStateAndActsThroughTheRouter) {
  // The second argument is the sign-in check; it is not used by these state and routing checks.
  StateController controller(state_, [] { return false; });
  // The same JSON the interface serves, and a change made through the router shows in it.
  std::string before = controller.state_json();
  {
    // The state is read under its mutex, the same lock the controller is expected to take, so the
    // comparison sees a consistent state.
    std::lock_guard lock(state_->mutex);
    EXPECT_EQ(before, ui::state_json(state_->state, state_->context));
  }
  // The fresh state starts in Arabic, so a switch to "en" is a visible change.
  EXPECT_NE(before.find("\"lang\":\"ar\""), std::string::npos);
  const std::string reply = controller.route("POST", "/api/settings", "lang=en");
  EXPECT_NE(reply.find("\"lang\":\"en\""), std::string::npos) << reply;
  EXPECT_NE(controller.state_json().find("\"lang\":\"en\""), std::string::npos);
  // The change is also saved: the router rewrites settings.txt in the temporary home.
  EXPECT_NE(home_.read("settings.txt").find("lang=en\n"), std::string::npos);
}

TEST_F(StateControllerTest, PolledStampsTheSharedClockFromAnyThread) {
  StateController controller(state_, [] { return false; });
  // Cleared first so that any stamp seen afterwards can only come from this call.
  LAST_POLL.store(0);
  const std::uint64_t start = proto::now_us();
  // Called from a second thread to show the stamp lands in the shared atomic, not in per-thread or
  // per-controller state.
  std::thread other([&] { controller.polled(); });
  other.join();
  const std::uint64_t stamped = LAST_POLL.load();
  EXPECT_GE(stamped, start);
  EXPECT_LE(stamped, proto::now_us());
}

TEST_F(StateControllerTest, StaysOnlyWhenTheSettingAndTheSignInBothSaySo) {
  const struct {
    const char* settings;  // settings.txt; none written when empty
    bool signed_in;
    bool stays;
  } cases[] = {
      {"", true, true},  // stay_online is on by default
      {"", false, false},
      {"stay_online=1\n", true, true},
      {"stay_online=1\n", false, false},
      {"stay_online=0\n", true, false},
      {"stay_online=0\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + (c.signed_in ? " signed in" : " signed out"));
    // Removed before each case so an earlier case's file never decides a later one; an empty
    // settings string means the default applies.
    std::filesystem::remove(home_.dir() / "settings.txt");
    if (*c.settings) home_.write("settings.txt", c.settings);
    StateController controller(state_, [&] { return c.signed_in; });
    EXPECT_EQ(controller.stay_when_closed(), c.stays);
  }
  // Without a seam the process's account client is asked: none was started here.
  home_.write("settings.txt", "stay_online=1\n");
  // With no check given, the process's account client is asked; none runs in the test, so it
  // reports signed out and the answer is false despite stay_online=1.
  EXPECT_FALSE(StateController(state_).stay_when_closed());
}

}  // namespace
}  // namespace nyro::ui::native
