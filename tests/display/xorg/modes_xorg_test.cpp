/*
 * Runs against a dummy X server with outputs DUMMY0 and DUMMY1 to check real mode changes end to
 * end. The xrandr command-line tool arranges each layout, and Randr reads the layout back for
 * comparison. XrandrScreens drives match_player and waits for RandR change notices. The tests
 * cover the modes command's output, the exact restore of mode, position and screen size, choosing
 * the output under a window, waits woken by other clients' changes, and a refused CRTC change.
 * Each test ends by turning DUMMY1 off and deleting the modes it added.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "display/mode_change.h"
#include "display/randr.h"
#include "display/xrandr_screens.h"
#include "support/process.h"
#include "support/recording_output.h"
#include "support/xorg_dummy_suite.h"

namespace nyro::display {
namespace {

class XorgModes : public test::XorgDummySuite {
 protected:
  // Each call opens its own Randr connection and reads a fresh layout. It uses EXPECT because
  // ASSERT only works in functions returning void.
  static RandrLayout layout() {
    auto randr = Randr::open();
    EXPECT_TRUE(randr.ok()) << randr.error();
    auto read = randr->read();
    EXPECT_TRUE(read.ok()) << read.error();
    return *read;
  }
  // The output must be lit, since its CRTC is looked up and dereferenced.
  static const RandrCrtc& crtc_of(const RandrLayout& l, const std::string& output) {
    return *l.crtc(l.output(output)->crtc);
  }
  // Takes modes off an output again; once the output is lit the server may count them as the
  // output's own and keep them, which does no harm to the next test.
  static void forget_modes(const std::string& output, const std::vector<std::string>& modes) {
    // Exit codes are ignored, so a delete the server turns down does not fail the test.
    for (const auto& mode : modes)
      (void)test::run_process({"/usr/bin/xrandr", "--delmode", output, mode});
  }
  static void xrandr(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = test::run_process(argv);
    // The message shows the first and last argument, which is enough to tell the calls apart.
    ASSERT_EQ(run.exit_code, 0) << args.front() << " " << args.back() << ": " << run.err;
  }

  // Waits until the server has handled every request sent so far.
  static void sync(x11::Connection& conn) {
    // GetInputFocus is a round trip: the server answers requests in order, so this reply arrives
    // only after every earlier request. The reply is freed unread.
    std::free(xcb_get_input_focus_reply(conn.get(), xcb_get_input_focus(conn.get()), nullptr));
  }
};

TEST_F(XorgModes, ModesCommandPrintsTheCurrentModeAndTheSortedList) {
  auto run = test::run_process({NYRO_BINARY, "modes"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  std::istringstream lines(run.out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  // The dummy server starts DUMMY0 at 1920x1080@60.
  EXPECT_EQ(line, "now: 1920x1080 @ 60 Hz");
  std::vector<std::tuple<unsigned, unsigned, unsigned>> modes;
  while (std::getline(lines, line)) {
    unsigned w = 0, h = 0, hz = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%ux%u @ %u", &w, &h, &hz), 3) << line;
    // Rebuilding the line rejects leading zeros, extra spaces and trailing text that sscanf would
    // accept.
    ASSERT_EQ(line, std::to_string(w) + "x" + std::to_string(h) + " @ " + std::to_string(hz));
    modes.emplace_back(w, h, hz);
  }
  ASSERT_GE(modes.size(), 3u);
  // Tuples must strictly increase: the list is sorted and holds no duplicates.
  for (std::size_t i = 1; i < modes.size(); ++i) EXPECT_LT(modes[i - 1], modes[i]);
  for (auto wanted :
       {std::tuple{1280u, 720u, 60u}, std::tuple{1600u, 900u, 60u}, std::tuple{1920u, 1080u, 60u}})
    EXPECT_NE(std::find(modes.begin(), modes.end(), wanted), modes.end());
}

TEST_F(XorgModes, SwitchesForThePlayerAndPutsBackExactlyModePositionAndScreenSize) {
  // A second screen left of the streamed one, so the streamed one sits away from the origin.
  xrandr({"--addmode", "DUMMY1", "1280x720"});
  // Moving DUMMY0 to x=1280 means a restore must put the position back, not only the mode.
  xrandr({"--output", "DUMMY1", "--mode", "1280x720", "--pos", "0x0", "--output", "DUMMY0", "--pos",
          "1280x0", "--primary"});
  const RandrLayout before = layout();
  ASSERT_EQ(crtc_of(before, "DUMMY0").x, 1280);

  auto screens = XrandrScreens::open();
  ASSERT_TRUE(screens.ok()) << screens.error();
  test::RecordingOutput out;
  {
    auto change = match_player(**screens, out, 0, 1600, 900, 60);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->device(), "DUMMY0");
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             "[display] screen switched to 1600x900 @ 60 Hz for the player",
                             "@display w=1600 h=900 hz=60"}));
    const RandrLayout during = layout();
    const RandrCrtc& crtc = crtc_of(during, "DUMMY0");
    EXPECT_EQ(std::tie(crtc.x, crtc.y, crtc.width, crtc.height), std::tuple(1280, 0, 1600u, 900u));
    // The screen grows to cover both CRTCs: 1280 + 1600 = 2880 wide, and max(720, 900) = 900 high.
    EXPECT_EQ(std::tie(during.size.width, during.size.height), std::tuple(2880u, 900u));
  }
  EXPECT_EQ(out.lines.back(), "@display restored");
  const RandrLayout after = layout();
  const RandrCrtc& was = crtc_of(before, "DUMMY0");
  const RandrCrtc& is = crtc_of(after, "DUMMY0");
  // Every field that a switch could change is compared, not only the mode.
  EXPECT_EQ(std::tie(is.mode, is.x, is.y, is.rotation, is.outputs),
            std::tie(was.mode, was.x, was.y, was.rotation, was.outputs));
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.primary, before.primary);

  xrandr({"--output", "DUMMY1", "--off", "--output", "DUMMY0", "--pos", "0x0"});
  forget_modes("DUMMY1", {"1280x720"});
}

TEST_F(XorgModes, TheScreenThatShowsTheSharedWindowIsTheOneSwitched) {
  xrandr({"--addmode", "DUMMY1", "1280x720"});
  xrandr({"--addmode", "DUMMY1", "1600x900"});
  xrandr({"--output", "DUMMY1", "--mode", "1280x720", "--right-of", "DUMMY0"});
  auto conn = x11::Connection::open();
  ASSERT_TRUE(conn.ok()) << conn.error();
  const xcb_window_t window = xcb_generate_id(conn->get());
  // x=2000 falls inside DUMMY1, which spans 1920 to 3200 to the right of the 1920-wide DUMMY0.
  xcb_create_window(conn->get(), XCB_COPY_FROM_PARENT, window, conn->root(), 2000, 100, 400, 300, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(conn->get(), window);
  // The window must be mapped before XrandrScreens looks for the output that shows it.
  sync(*conn);

  auto screens = XrandrScreens::open();
  ASSERT_TRUE(screens.ok()) << screens.error();
  // With no window, the test expects DUMMY0.
  EXPECT_EQ((*screens)->output_of_window(0), "DUMMY0");
  EXPECT_EQ((*screens)->output_of_window(window), "DUMMY1");
  test::RecordingOutput out;
  {
    auto change = match_player(**screens, out, window, 1600, 900, 60);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->device(), "DUMMY1");
    EXPECT_EQ(crtc_of(layout(), "DUMMY1").width, 1600u);
    // Only the output showing the window changes.
    EXPECT_EQ(crtc_of(layout(), "DUMMY0").width, 1920u);
  }
  EXPECT_EQ(crtc_of(layout(), "DUMMY1").width, 1280u);

  xcb_destroy_window(conn->get(), window);
  sync(*conn);
  xrandr({"--output", "DUMMY1", "--off"});
  forget_modes("DUMMY1", {"1280x720", "1600x900"});
}

TEST_F(XorgModes, ThePlayersSizeOrAnUnknownShapeLeavesTheScreenAlone) {
  auto screens = XrandrScreens::open();
  ASSERT_TRUE(screens.ok()) << screens.error();
  test::RecordingOutput out;
  // The first call asks for the current size at another rate. The second asks for a shape no mode
  // has.
  EXPECT_FALSE(match_player(**screens, out, 0, 1920, 1080, 30).has_value());
  EXPECT_FALSE(match_player(**screens, out, 0, 2560, 1080, 60).has_value());
  EXPECT_TRUE(out.lines.empty());
}

TEST_F(XorgModes, AnotherClientsChangeWakesTheWaitAndNoChangeEndsItAtItsBound) {
  using namespace std::chrono_literals;
  auto randr = Randr::open();
  ASSERT_TRUE(randr.ok()) << randr.error();
  ASSERT_TRUE(randr->read().ok());  // drops the notices of earlier tests
  // With no change made, the wait ends at its 100 ms bound and reports none.
  EXPECT_FALSE(randr->next_change(std::chrono::steady_clock::now() + 100ms));

  xrandr({"--addmode", "DUMMY1", "1280x720"});
  xrandr({"--output", "DUMMY1", "--mode", "1280x720", "--right-of", "DUMMY0"});
  // The 60 s bound is far away, so a true result means the notice woke the wait.
  EXPECT_TRUE(randr->next_change(std::chrono::steady_clock::now() + 60s));

  // Through the screens: a change made after the first look still wakes the wait.
  auto screens = XrandrScreens::open();
  ASSERT_TRUE(screens.ok()) << screens.error();
  int looks = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE((*screens)->wait_until(
      [&] {
        // The first look turns DUMMY1 off and fails. The notice from that change must bring a
        // second look, which finds DUMMY1 gone.
        if (++looks == 1) {
          xrandr({"--output", "DUMMY1", "--off"});
          return false;
        }
        return !(*screens)->find("DUMMY1");
      },
      60s));
  EXPECT_EQ(looks, 2);
  // A wake under 30 s rules out the 60 s bound as the cause.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "woken by its bound, not the notice";
  EXPECT_FALSE((*screens)->wait_until([] { return false; }, 100ms));
  forget_modes("DUMMY1", {"1280x720"});
}

// Notices that keep coming do not hold a wait past its bound: every look here makes another
// change, and the condition never holds.
TEST_F(XorgModes, NoticesThatKeepComingDoNotHoldTheWaitPastItsBound) {
  using namespace std::chrono_literals;
  auto screens = XrandrScreens::open();
  ASSERT_TRUE(screens.ok()) << screens.error();
  xrandr({"--addmode", "DUMMY1", "1280x720"});
  int looks = 0;
  EXPECT_FALSE((*screens)->wait_until(
      [&] {
        // Odd looks light DUMMY1 and even looks darken it, so each look sends a fresh notice.
        if (++looks % 2 == 1) {
          xrandr({"--output", "DUMMY1", "--mode", "1280x720", "--right-of", "DUMMY0"});
        } else {
          xrandr({"--output", "DUMMY1", "--off"});
        }
        return false;
      },
      2s));
  EXPECT_GT(looks, 2);  // the notices woke it between looks
  // An odd number of looks would leave DUMMY1 lit.
  xrandr({"--output", "DUMMY1", "--off"});
  forget_modes("DUMMY1", {"1280x720"});
}

TEST_F(XorgModes, ARefusedLayoutChangeLeavesTheScreenAsItWas) {
  // A mode the server knows but the output does not offer: the CRTC cannot take it.
  xrandr({"--newmode", "nyro-odd", "60.00", "1232", "1296", "1424", "1616", "568", "571", "581",
          "619"});
  const RandrLayout before = layout();
  const RandrMode* odd = nullptr;
  for (const auto& m : before.modes)
    if (m.width == 1232 && m.height == 568) odd = &m;
  ASSERT_NE(odd, nullptr);
  const RandrCrtc& was = crtc_of(before, "DUMMY0");

  auto randr = Randr::open();
  ASSERT_TRUE(randr.ok()) << randr.error();
  EXPECT_FALSE(
      randr->apply(before, {CrtcSetting{was.id, 0, 0, odd->id, was.rotation, was.outputs}}).ok());

  const RandrLayout after = layout();
  // This is checked before crtc_of, which needs a lit output.
  ASSERT_NE(after.output("DUMMY0")->crtc, 0u) << "the screen was left dark";
  const RandrCrtc& is = crtc_of(after, "DUMMY0");
  EXPECT_EQ(std::tie(is.mode, is.x, is.y, is.outputs),
            std::tie(was.mode, was.x, was.y, was.outputs));
  EXPECT_EQ(after.size, before.size);
  xrandr({"--rmmode", "nyro-odd"});
}

}  // namespace
}  // namespace nyro::display
