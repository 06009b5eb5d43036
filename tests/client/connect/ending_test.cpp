// A request to stop ends the player at once before admission, and closes the window after it,
// also when it came before the window existed.
#include "client/connect/ending.h"

#include <gtest/gtest.h>

#include "client/receive/receive_fakes.h"

namespace nyro::client {
namespace {

TEST(Ending, EachPhaseEndsTheWayItCan) {
  struct Case {
    const char* name;
    bool admitted, request_before_window, attach, request_after_attach, detach_first;
    int ended, closes;
  } cases[] = {
      {"waiting for the host", false, true, false, false, false, 1, 0},
      {"admitted, no window yet", true, true, false, false, false, 0, 0},
      {"admitted, window comes later", true, true, true, false, false, 0, 1},
      {"in the session", true, false, true, true, false, 0, 1},
      {"session over", true, false, true, true, true, 0, 0},
  };
  for (const auto& c : cases) {
    int ended = 0;
    Ending ending([&ended] { ++ended; });
    FakeWindow window;
    if (c.admitted) ending.admitted();
    if (c.request_before_window) ending.request();
    if (c.attach) ending.attach(window);
    if (c.detach_first) ending.window_closing();
    if (c.request_after_attach) ending.request();
    EXPECT_EQ(ended, c.ended) << c.name;
    EXPECT_EQ(window.closes, c.closes) << c.name;
    EXPECT_TRUE(ending.requested()) << c.name;
  }
}

}  // namespace
}  // namespace nyro::client
