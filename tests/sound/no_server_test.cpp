// Without a reachable sound server every entry point reports it and returns at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "proto/line_sink.h"
#include "sound/audio_out.h"
#include "sound/endpoint.h"
#include "sound/mic.h"

namespace nyro::sound {
namespace {

// Lines go to standard output, where the tests that check them capture it.
proto::StdoutSink stdout_lines;

// Points PULSE_SERVER at a socket path that does not exist, and afterwards restores the earlier
// value or removes the variable.
class NoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // saved_ stays empty only when the variable was unset, so TearDown can tell unset from set.
    if (const char* old = std::getenv("PULSE_SERVER")) saved_ = old;
    setenv("PULSE_SERVER", "unix:/nonexistent/nyro-no-sound-server", 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("PULSE_SERVER", saved_->c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
  }
  std::optional<std::string> saved_;
};

// Every entry point has to fail, and all of them together within 5 s.
TEST_F(NoServer, EveryEntryPointFailsClearly) {
  const auto start = std::chrono::steady_clock::now();
  auto out = AudioOut::open(48000);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().find("no sound server"), std::string::npos) << out.error();

  std::atomic<bool> stop{false};
  int sent = 0;
  auto mic = record_mic(
      stop, [&](std::span<const std::uint8_t>) { ++sent; }, stdout_lines);
  ASSERT_FALSE(mic.ok());
  EXPECT_NE(mic.error().find("no sound server"), std::string::npos) << mic.error();
  EXPECT_EQ(sent, 0);

  EXPECT_FALSE(find_output("speakers").has_value());
  // name_of gives an empty string when the server cannot be reached.
  EXPECT_EQ(name_of(Endpoint{"sink", "Speakers"}), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(NoServer, ASilentServerTimesOutInsteadOfHanging) {
  // A socket that takes connections and never answers them.
  const std::string path = ::testing::TempDir() + "nyro-silent-" + std::to_string(getpid());
  // The socket listens but never accepts, so connections complete in the backlog and then get no
  // answer.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr is zeroed and the path must be shorter than sun_path, so the copied path keeps its
  // terminating zero.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  // Removes a leftover file at this path so that bind does not fail.
  unlink(path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);

  const auto start = std::chrono::steady_clock::now();
  auto out = AudioOut::open(48000);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().find("did not answer"), std::string::npos) << out.error();
  // The open must give up on its own well before 10 s.
  EXPECT_LT(took, std::chrono::seconds(10));
  close(fd);
  unlink(path.c_str());
}

// Needs no fixture: the rate is checked before any connection, so the result does not depend on a
// server.
TEST(AudioOpen, RatesTheServerCannotTakeAreRefusedBeforeConnecting) {
  for (std::uint32_t rate : {0u, 10'000'000u}) {
    auto out = AudioOut::open(rate);
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error().find("unsupported sample rate"), std::string::npos) << out.error();
  }
}

}  // namespace
}  // namespace nyro::sound
