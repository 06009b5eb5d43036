// The real host with a scripted player on a dummy Xorg: the player's display mode or a virtual
// screen while it streams, and the screens exactly as before once the player says goodbye or
// the host is stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "host/e2e/host_process.h"
#include "host/player_kit.h"
#include "proto/key_file.h"
#include "proto/packet_kind.h"
#include "support/process.h"
#include "support/xorg_dummy_suite.h"

namespace nyro::test {
namespace {

using namespace std::chrono_literals;
using proto::AdmitStatus;
using proto::PacketKind;

// Runs xrandr with one option; a non-zero exit is recorded as a test failure, but the output is
// still returned so the caller's comparison also runs and shows what was printed.
std::string xrandr(const std::string& what) {
  auto run = run_process({"/usr/bin/xrandr", what});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// The monitors, and the real screen's line and current mode in the output list.
std::string screen_state() {
  // The monitor list comes first, then the lines of `xrandr --current` that belong to DUMMY0 are
  // appended.
  std::string state = xrandr("--listmonitors");
  std::istringstream in(xrandr("--current"));
  bool real = false;
  for (std::string line; std::getline(in, line);) {
    // An unindented line starts a new output, and `real` follows whether that output is DUMMY0;
    // indented lines below it are its modes.
    if (!line.starts_with(" ")) real = line.starts_with("DUMMY0 ");
    // Keeps DUMMY0's own line and only the mode line marked '*', the current one: "   1920x1080
    // 60.00*+" is kept, "   1280x720 60.00" is dropped, so a restore to another rate changes the
    // state.
    if (real && (!line.starts_with(" ") || line.find('*') != std::string::npos))
      state += line + "\n";
  }
  return state;
}

class HostDisplayE2E : public XorgDummySuite {
 protected:
  void SetUp() override {
    XorgDummySuite::SetUp();
    if (IsSkipped()) return;
    // mkdtemp fills in the XXXXXX in place, which is why the template is a writable array and not
    // a literal.
    char dir[] = "/tmp/nyro-display-e2e-XXXXXX";
    home_ = mkdtemp(dir);
    // Overwrites any NYRO_HOME already set, so the host started later reads its settings from this
    // folder.
    setenv("NYRO_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    host_.reset();
    // home_ stays empty when the suite skipped before mkdtemp, and then nothing is removed.
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }

  // Starts the host with `settings` and admits a 1280x720 player at 60 fps.
  void stream(const std::string& settings, TestPlayer& p) {
    std::ofstream(home_ + "/settings.txt") << settings;
    // The key is stored before the host starts, so the host can check the hello's tag against it.
    auto keys = proto::load_keys("paired.txt");
    keys[p.token()] = crypto::random_array<32>();
    ASSERT_TRUE(proto::save_keys("paired.txt", keys));
    const auto key = keys[p.token()];
    host_ = std::make_unique<HostProcess>(home_);
    ASSERT_TRUE(host_->wait_line("Waiting for players")) << host_->transcript();
    p.send(p.hello(key, 1280, 720), host_addr_);
    auto s = p.status(host_addr_);
    ASSERT_TRUE(s) << host_->transcript();
    // A hello that waits for the owner gets no admission by itself: after the accept, a second
    // hello with the same key is needed before the status reads Admitted.
    if (s->status == AdmitStatus::AwaitingApproval) {
      host_->command("accept " + std::to_string(p.token()));
      ASSERT_TRUE(host_->wait_line("@resolved token=" + std::to_string(p.token())));
      p.send(p.hello(key, 1280, 720), host_addr_);
      s = p.status(host_addr_);
      ASSERT_TRUE(s);
    }
    ASSERT_EQ(s->status, AdmitStatus::Admitted) << host_->transcript();
    p.join(*s, key, host_addr_);
    ASSERT_TRUE(host_->wait_line("@stream w=1280 h=720 fps=60")) << host_->transcript();
    p.send_sealed(kind(PacketKind::KeyframeRequest), {});  // not silent
  }

  // Ends the stream the case's way: the player's Bye, or SIGTERM to the host, which must then
  // send the player a Bye and exit with success.
  void end(TestPlayer& p, bool sigterm) {
    host_->mark();
    if (!sigterm) {
      p.send_sealed(kind(PacketKind::Bye), {});
      return;
    }
    // Taken just before the signal, so ended() can print how long the host took to exit.
    signalled_ = std::chrono::steady_clock::now();
    host_->signal(SIGTERM);
    EXPECT_TRUE(p.receive_sealed(kind(PacketKind::Bye), 10s));
    EXPECT_TRUE(host_->wait_line("[host] Test player (127.0.0.1) left (the host stopped)"));
  }
  void ended(bool sigterm) {
    EXPECT_TRUE(host_->wait_line("@ended")) << host_->transcript();
    if (sigterm) {
      // Waits at most 20 s; the host must exit with code 0 after SIGTERM.
      EXPECT_EQ(host_->wait_exit(20s), 0) << host_->transcript();
      std::printf("host ended %lld ms after SIGTERM\n",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - signalled_)
                                             .count()));
    }
  }

  std::string home_;
  std::unique_ptr<HostProcess> host_;
  std::chrono::steady_clock::time_point signalled_;
  proto::SocketAddress host_addr_ = proto::SocketAddress::ipv4(0x7F000001, 47810);
};

TEST_F(HostDisplayE2E, PlayersModeUntilByeOrStopThenTheExactOldMode) {
  // Each pass reads the screens afresh and starts a new host, and host_.reset() at its end makes
  // sure a single host is running in the next pass.
  for (bool sigterm : {false, true}) {
    SCOPED_TRACE(sigterm ? "SIGTERM" : "Bye");
    const std::string before = screen_state();
    TestPlayer p("127.0.0.1", 11);
    stream("match_res=1\n", p);
    EXPECT_TRUE(host_->has_line("[display] screen switched to 1280x720 @ 60 Hz for the player"))
        << host_->transcript();
    EXPECT_TRUE(host_->has_line("@display w=1280 h=720 hz=60"));
    const std::string during = xrandr("--listmonitors");
    // The sizes in millimetres after each '/' may be anything; DUMMY0 must show 1280x720 placed at
    // the origin.
    EXPECT_TRUE(std::regex_search(during, std::regex("DUMMY0 1280/\\d+x720/\\d+\\+0\\+0")))
        << during;

    end(p, sigterm);
    EXPECT_TRUE(host_->wait_line("[display] screen restored")) << host_->transcript();
    EXPECT_TRUE(host_->wait_line("@display restored"));
    ended(sigterm);
    // The whole state must match, current mode included, not just the resolution.
    EXPECT_EQ(screen_state(), before);
    host_.reset();
  }
}

TEST_F(HostDisplayE2E, VirtualScreenIsTheMainScreenUntilByeOrStop) {
  for (bool sigterm : {false, true}) {
    SCOPED_TRACE(sigterm ? "SIGTERM" : "Bye");
    const std::string before = xrandr("--listmonitors");
    TestPlayer p("127.0.0.1", 12);
    stream("virtual_display=1\nmatch_res=1\n", p);
    auto made = host_->wait_line("[display] virtual screen ", 1s);
    ASSERT_TRUE(made) << host_->transcript();
    std::smatch name;
    // regex_match needs the whole line to match; name[1] keeps the virtual output's name for the
    // checks below.
    ASSERT_TRUE(std::regex_match(
        *made, name,
        std::regex(
            R"(\[display\] virtual screen (DUMMY\d+) at 1280x720 @ 60 Hz is now the main screen)")))
        << *made;
    EXPECT_TRUE(host_->has_line("@vscreen w=1280 h=720 hz=60"));
    // The count is taken over the host's lines up to this point.
    EXPECT_EQ(host_->count_prefix("@display"), 0);  // no mode matching beside a virtual screen
    const std::string during = xrandr("--listmonitors");
    // In xrandr's monitor list '*' marks the primary monitor: the virtual screen must be primary
    // at 0,0, with DUMMY0 pushed right to x=1280.
    EXPECT_TRUE(std::regex_search(
        during, std::regex("\\+\\*" + name[1].str() + " 1280/\\d+x720/\\d+\\+0\\+0")))
        << during;
    EXPECT_TRUE(std::regex_search(during, std::regex(" \\+DUMMY0 1920/\\d+x1080/\\d+\\+1280\\+0")))
        << during;

    end(p, sigterm);
    EXPECT_TRUE(host_->wait_line("[display] virtual screen removed")) << host_->transcript();
    EXPECT_TRUE(host_->wait_line("@vscreen off"));
    ended(sigterm);
    // Once the virtual screen is removed, the monitor list must read exactly as it did before the
    // stream.
    EXPECT_EQ(xrandr("--listmonitors"), before);
    host_.reset();
  }
}

}  // namespace
}  // namespace nyro::test
