/*
 * Integration tests that run VirtualScreen against a real X server set up by XorgDummySuite, whose
 * one monitor, DUMMY0, is 1920x1080. Each test takes xrandr --listmonitors before and after, so a
 * leftover output or a moved monitor fails it. One test drives XrandrScreens directly, and the
 * other runs the built program's vdd command and parses its standard output.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "display/xrandr_screens.h"
#include "support/process.h"
#include "support/recording_output.h"
#include "support/xorg_dummy_suite.h"
#include "vdd/virtual_screen.h"

namespace nyro::vdd {
namespace {

class XorgVirtualScreen : public test::XorgDummySuite {
 protected:
  // A non-zero xrandr exit is recorded as a failure, but its output is still returned so the
  // calling check can print it.
  static std::string monitors() {
    auto run = test::run_process({"/usr/bin/xrandr", "--listmonitors"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  }
  // getline fails at the end of input, so a trailing newline yields no empty last line.
  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(XorgVirtualScreen, ASpareOutputBecomesTheMainScreenAndGoesAwayAgain) {
  const std::string before = monitors();
  ASSERT_NE(before.find("Monitors: 1"), std::string::npos) << before;

  auto screens = display::XrandrScreens::open();
  ASSERT_TRUE(screens.ok()) << screens.error();
  // Twice, with a full probe of the outputs between (the server may then count the first
  // spare output as one with a monitor).
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      ASSERT_EQ(test::run_process({"/usr/bin/xrandr", "-q"}).exit_code, 0);
    }
    test::RecordingOutput out;
    {
      auto screen = VirtualScreen::create(**screens, out, 1280, 720, 60);
      ASSERT_TRUE(screen.ok()) << screen.error();
      const std::string name = screen->device_name();
      // The virtual screen must be a spare output, never the real DUMMY0.
      EXPECT_NE(name, "DUMMY0");
      EXPECT_EQ(out.lines,
                (std::vector<std::string>{"[display] virtual screen " + name +
                                              " at 1280x720 @ 60 Hz is now the main screen",
                                          "@vscreen w=1280 h=720 hz=60"}));
      // The new screen is the primary one at (0, 0); the real one moved right by its width.
      const std::string during = monitors();
      EXPECT_NE(during.find("Monitors: 2"), std::string::npos) << during;
      // In --listmonitors output, "+*" marks the primary monitor, and each size is
      // pixels/millimetres followed by +x+y, with the millimetre parts matched loosely.
      EXPECT_TRUE(
          std::regex_search(during, std::regex("\\+\\*" + name + " 1280/\\d+x720/\\d+\\+0\\+0")))
          << during;
      EXPECT_TRUE(
          std::regex_search(during, std::regex(" \\+DUMMY0 1920/\\d+x1080/\\d+\\+1280\\+0")))
          << during;
    }
    // Leaving the block destroyed the screen, which adds two report lines to the two from
    // creation.
    EXPECT_EQ(out.lines.size(), 4u);
    EXPECT_EQ(out.lines.back(), "@vscreen off");
    // Both rounds must end with the monitor list exactly as it started, so the second round begins
    // from the same state.
    EXPECT_EQ(monitors(), before);
  }
}

TEST_F(XorgVirtualScreen, VddCommandPrintsTheListsAndTheModeLines) {
  const std::string before = monitors();
  auto run = test::run_process({NYRO_BINARY, "vdd", "1280x720", "0"});
  EXPECT_EQ(run.exit_code, 0);
  const auto lines = lines_of(run.out);
  ASSERT_GE(lines.size(), 8u) << run.out;
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(spare RandR output found \(version 1\.\d+\))")))
      << lines[0];
  const std::string list = R"([("DUMMY0", "DUMMY0", (0, 0), (1920, 1080))])";
  EXPECT_EQ(lines[1], "screens before: " + list);
  EXPECT_TRUE(std::regex_match(
      lines[2],
      std::regex(
          R"(\[display\] virtual screen DUMMY\d+ at 1280x720 @ 60 Hz is now the main screen)")))
      << lines[2];
  EXPECT_EQ(lines[3], "@vscreen w=1280 h=720 hz=60");
  EXPECT_TRUE(std::regex_match(
      lines[4],
      std::regex(
          R"(screens with the virtual one: \[\("DUMMY0", "DUMMY0", \(1280, 0\), \(1920, 1080\)\), \("DUMMY\d+", "DUMMY\d+", \(0, 0\), \(1280, 720\)\)\])")))
      << lines[4];
  EXPECT_EQ(lines[5], "virtual screen modes:");
  std::size_t i = 6;
  bool has_720p = false;
  // The mode lines are the run of lines indented by two spaces, so the loop leaves i on the first
  // line after them.
  for (; i < lines.size() && lines[i].starts_with("  "); ++i) {
    // Each line holds a size and one or more refresh rates separated by slashes, as in "  1280x720
    // @ 50/60".
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(  \d+x\d+ @ \d+(/\d+)*)"))) << lines[i];
    has_720p = has_720p || lines[i] == "  1280x720 @ 60";
  }
  EXPECT_TRUE(has_720p) << run.out;
  // Nothing may follow the three closing lines, so the total must be i + 3.
  ASSERT_EQ(lines.size(), i + 3) << run.out;
  EXPECT_EQ(lines[i], "[display] virtual screen removed");
  EXPECT_EQ(lines[i + 1], "@vscreen off");
  EXPECT_EQ(lines[i + 2], "screens after: " + list);
  EXPECT_EQ(monitors(), before);
}

}  // namespace
}  // namespace nyro::vdd
