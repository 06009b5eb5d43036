// libav's log reaches the program's writer only when shown, as whole lines.
#include "picture/av_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace nyro::picture {
namespace {

class AvLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The writer appends every line it is handed, so `lines` shows exactly which lines arrive and
    // in what order.
    set_av_log_writer([this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override {
    // Routing is turned off before the writer is cleared, so no later av_log call reaches a writer
    // that captured this fixture.
    route_av_log(false);
    set_av_log_writer({});
  }
  std::vector<std::string> lines;
};

TEST_F(AvLog, SilentUnlessShownThenWholeLinesUpToTheLevel) {
  route_av_log(false);
  av_log(nullptr, AV_LOG_ERROR, "Cannot load libcuda.so.1\n");
  av_log(nullptr, AV_LOG_INFO, "x264 settings\n");
  EXPECT_TRUE(lines.empty());

  route_av_log(true);
  // These two warnings come out as one line, so text without a newline must be held until a later
  // call ends it.
  av_log(nullptr, AV_LOG_WARNING, "bitrate %d changed", 14);
  av_log(nullptr, AV_LOG_WARNING, " to %d\n", 16);
  av_log(nullptr, AV_LOG_ERROR, "two\nlines\n");
  // Trace lies below the routed level and must be dropped, even though routing is on.
  av_log(nullptr, AV_LOG_TRACE, "below the level\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"bitrate 14 changed to 16", "two", "lines"}));
}

}  // namespace
}  // namespace nyro::picture
