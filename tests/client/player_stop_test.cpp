// The real `nyro play` before a host admits it, against a scripted host on loopback: a stop
// signal or the --exit-after time ends it while it waits, and a PIN prompt whose input has ended
// gives up instead of sending empty PINs.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "proto/handshake.h"
#include "support/line_process.h"
#include "support/loopback_socket.h"
#include "support/temp_home.h"

namespace nyro::client {
namespace {

using namespace std::chrono_literals;

// Answers every Hello with `answer` and counts the pairing requests it gets (never answered).
class RefusingHost {
 public:
  explicit RefusingHost(proto::AdmitStatus answer) : answer_(answer) {
    (void)socket_.set_read_timeout(50ms);
    worker_ = std::thread([this] { serve(); });
  }
  ~RefusingHost() {
    done_ = true;
    worker_.join();
  }
  std::string address() const { return socket_.local_address()->to_string(); }
  int hellos() const { return hellos_; }
  int pairings() const { return pairings_; }

 private:
  void serve() {
    std::vector<std::uint8_t> buffer(2048);
    while (!done_) {
      auto got = socket_.receive(buffer);
      if (!got) continue;
      auto datagram = std::span(buffer).first(got->size);
      if (proto::Hello::parse(datagram)) {
        ++hellos_;
        (void)socket_.send_to(proto::HelloStatus::refusal(answer_, 77).encode(), got->from);
      } else if (proto::PairRequest::parse(datagram)) {
        ++pairings_;
      }
    }
  }
  proto::Socket socket_ = test::loopback_socket();
  proto::AdmitStatus answer_;
  std::atomic<int> hellos_{0}, pairings_{0};
  std::atomic<bool> done_{false};
  std::thread worker_;
};

class PlayerStop : public ::testing::Test {
 protected:
  // The player inherits how this process treats the signals; they must reach it.
  void SetUp() override {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
  }
  std::vector<std::string> player(const RefusingHost& host, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {NYRO_BINARY, "play",  host.address(),
                                     "--h264",    "--res", "640x360"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }
  // The player looks for a display before it calls a host; one that draws into memory serves.
  std::vector<std::string> env() const {
    return {"NYRO_HOME=" + home_.dir().string(), "SDL_VIDEODRIVER=offscreen"};
  }

  test::TempHome home_;
};

TEST_F(PlayerStop, ASignalEndsTheWaitForTheOwner) {
  for (int number : {SIGINT, SIGTERM}) {
    RefusingHost host(proto::AdmitStatus::AwaitingApproval);
    test::LineProcess play(player(host), env(), /*capture_errors=*/true);
    ASSERT_TRUE(play.wait_line("@waiting", 30s)) << play.transcript();
    play.signal(number);
    EXPECT_EQ(play.wait_exit(20s), 0) << strsignal(number) << "\n" << play.transcript();
    EXPECT_EQ(play.errors().find("NYRO: "), std::string::npos) << strsignal(number);
  }
}

TEST_F(PlayerStop, TheExitAfterTimeEndsTheWaitForTheOwner) {
  RefusingHost host(proto::AdmitStatus::AwaitingApproval);
  test::LineProcess play(player(host, {"--exit-after", "2"}), env(), /*capture_errors=*/true);
  ASSERT_TRUE(play.wait_line("@waiting", 30s)) << play.transcript();
  EXPECT_EQ(play.wait_exit(30s), 0) << play.transcript();
}

TEST_F(PlayerStop, AnEndedInputAnswersNoPinAndSendsNone) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> extra;
    const char* error;
  } cases[] = {
      {"nothing typed", "", {}, "NYRO: the PC asked for its PIN\n"},
      {"no PIN shape", "12345\nabc\n", {}, "NYRO: wrong PIN\n"},
      {"short --pin", "", {"--pin", "42"}, "NYRO: wrong PIN\n"},
  };
  for (const auto& c : cases) {
    RefusingHost host(proto::AdmitStatus::PinNeeded);
    test::LineProcess play(player(host, c.extra), env(), /*capture_errors=*/true);
    if (!c.input.empty()) {
      ASSERT_TRUE(play.write(c.input.substr(0, c.input.size() - 1))) << c.name;
    }
    play.close_input();
    EXPECT_EQ(play.wait_exit(30s), 1) << c.name << "\n" << play.transcript();
    // The error line is the last; libraries may have written before it.
    EXPECT_TRUE(play.errors().ends_with(c.error)) << c.name << "\n" << play.errors();
    EXPECT_EQ(play.count_errors("NYRO: "), 1) << c.name;
    EXPECT_EQ(host.pairings(), 0) << c.name;
  }
}

}  // namespace
}  // namespace nyro::client
