/*
 * Checks how the play page's form becomes the player's command line, and how the player's tagged
 * output lines update State.play. play_args checks an address or invite code and adds the default
 * port 47810 and a PIN when it is valid. on_play_line sets fields per tag and leaves State
 * unchanged on tags it does not handle.
 */
#include "ui/play_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/temp_home.h"
#include "link/invite_code.h"

namespace nyro::ui {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

TEST(PlayArgs, TargetsAndPins) {
  test::TempHome home;  // the relay setting an invite code is read with
  const std::string code = link::new_code();
  const std::string pretty = link::pretty_code(code);
  struct Case {
    std::string addr, pin;
    Words words;  // empty: "bad address"
  };
  // Plain addresses get port 47810 added and IPv6 gets brackets. Surrounding blanks are trimmed,
  // and invite codes, raw or pretty, pass through with no port. A PIN is kept only when it reads
  // as a number from 100000 to 999999: "0123456" becomes 123456, " +999999 " becomes 999999, and
  // "12345" or "1000000" are dropped. A PIN given with an invite code is never passed on. Host
  // names, ports over 65535 and a bracketed IPv4 address are refused.
  const std::vector<Case> cases = {
      {"192.168.1.5", "", {"play", "192.168.1.5:47810", "--no-prompt", "--use-settings"}},
      {" 192.168.1.5:5000 ", "", {"play", "192.168.1.5:5000", "--no-prompt", "--use-settings"}},
      {"fe80::1", "", {"play", "[fe80::1]:47810", "--no-prompt", "--use-settings"}},
      {"[::1]:9", "", {"play", "[::1]:9", "--no-prompt", "--use-settings"}},
      {"10.0.0.2",
       "0123456",
       {"play", "10.0.0.2:47810", "--no-prompt", "--use-settings", "--pin", "123456"}},
      {"10.0.0.2",
       "100000",
       {"play", "10.0.0.2:47810", "--no-prompt", "--use-settings", "--pin", "100000"}},
      // Not a PIN the host can show: the player asks for the PIN instead of wasting a try.
      {"10.0.0.2", "12345", {"play", "10.0.0.2:47810", "--no-prompt", "--use-settings"}},
      {"10.0.0.2", "99999", {"play", "10.0.0.2:47810", "--no-prompt", "--use-settings"}},
      {"10.0.0.2",
       " +999999 ",
       {"play", "10.0.0.2:47810", "--no-prompt", "--use-settings", "--pin", "999999"}},
      {"10.0.0.2", "0", {"play", "10.0.0.2:47810", "--no-prompt", "--use-settings"}},
      {"10.0.0.2", "1000000", {"play", "10.0.0.2:47810", "--no-prompt", "--use-settings"}},
      {"10.0.0.2", "12a", {"play", "10.0.0.2:47810", "--no-prompt", "--use-settings"}},
      {pretty, "123456", {"play", pretty, "--no-prompt", "--use-settings"}},
      {" " + code + " ", "", {"play", code, "--no-prompt", "--use-settings"}},
      {"gaming-pc", "", {}},
      {"gaming-pc:47810", "", {}},
      {"1.2.3.4:70000", "", {}},
      {"[1.2.3.4]:5", "", {}},
      {"::1:5:x", "", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    Form form{{"addr", c.addr}};
    // An empty pin in the table means the form has no "pin" key at all, not an empty value.
    if (!c.pin.empty()) form["pin"] = c.pin;
    auto words = play_args(form);
    // An empty word list marks a case that must fail with exactly "bad address".
    if (c.words.empty()) {
      ASSERT_FALSE(words.ok()) << c.addr;
      EXPECT_EQ(words.error(), "bad address");
    } else {
      ASSERT_TRUE(words.ok()) << c.addr << ": " << words.error();
      EXPECT_EQ(*words, c.words) << c.addr;
    }
  }
}

TEST(PlayLines, EveryTag) {
  State s;
  // A fixed instant, passed with @connected, lets the test compare the stored start time exactly.
  const Instant t0 = Instant{} + 50s;
  on_play_line(s, "@waitingforowner");
  EXPECT_TRUE(s.play.waiting);
  on_play_line(s, "@needpin");
  EXPECT_TRUE(s.play.need_pin);
  on_play_line(s, "@stats");  // no blank: not the tag
  // Connecting clears waiting, stores the width, height and frame rate, and records the given time
  // in start.
  on_play_line(s, "@connected w=1920 h=1080 fps=60 mbps=20", t0);
  EXPECT_TRUE(s.play.connected);
  EXPECT_FALSE(s.play.waiting);
  EXPECT_TRUE(s.play.need_pin);  // only a spawn or stop clears it
  EXPECT_EQ(s.play.w, 1920u);
  EXPECT_EQ(s.play.h, 1080u);
  EXPECT_EQ(s.play.fps, 60u);
  EXPECT_EQ(s.play.start, t0);
  // Each @stats field fills its own member, with lost read as a whole count.
  on_play_line(s, "@stats fps=59 mbps=18.4 latency=12.3 decode=1.5 net=4.0 lost=3 codec=hevc");
  EXPECT_EQ(s.play.now_fps, 59.0f);
  EXPECT_FLOAT_EQ(s.play.mbps, 18.4f);
  EXPECT_FLOAT_EQ(s.play.latency, 12.3f);
  EXPECT_FLOAT_EQ(s.play.decode, 1.5f);
  EXPECT_FLOAT_EQ(s.play.net, 4.0f);
  EXPECT_EQ(s.play.lost, 3u);
  // A @stats line with no fields zeroes every member, so each stats line replaces the whole set;
  // values are not kept from earlier lines.
  on_play_line(s, "@stats ");
  EXPECT_EQ(s.play.now_fps, 0.0f);
  EXPECT_EQ(s.play.mbps, 0.0f);
  EXPECT_EQ(s.play.latency, 0.0f);
  EXPECT_EQ(s.play.decode, 0.0f);
  EXPECT_EQ(s.play.net, 0.0f);
  EXPECT_EQ(s.play.lost, 0u);
  // These tags must leave the connection state as it was, checked by connected and w still holding
  // their earlier values.
  for (const char* ignored : {"@linking", "@route relay=x", "@rate 3", "@clip 1", "@link closed"}) {
    on_play_line(s, ignored);
  }
  EXPECT_TRUE(s.play.connected);
  EXPECT_EQ(s.play.w, 1920u);
}

}  // namespace
}  // namespace nyro::ui
