#include "ui/children.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../support/process.h"
#include "../../support/temp_home.h"
#include "link/invite_code.h"
#include "proto/config.h"
#include "support/eventually.h"
#include "support/process.h"
#include "ui/host_lines.h"
#include "ui/state_json.h"

namespace nyro::ui {
namespace {

using nyro::test::alive;
using nyro::test::eventually;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Children : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("FAKE_CHILD_DIR", home_.root().c_str(), 1);
    state_ = make_state(fs::path(NYRO_FAKE_CHILD));
  }
  void TearDown() override {
    stop_child(state_, Kind::Player);
    stop_child(state_, Kind::Host);
  }

  // Every living process of the fake program started for this test (its own folder is in the
  // environment, which what a child starts inherits too): other tests may run at the same time.
  std::set<pid_t> fake_children() const {
    const std::string mine = "FAKE_CHILD_DIR=" + home_.root().string() + '\0';
    std::set<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto cmdline = proto::read_file(e.path() / "cmdline").value_or("");
      if (!cmdline.starts_with(std::string(NYRO_FAKE_CHILD) + '\0')) continue;
      const auto environ = '\0' + proto::read_file(e.path() / "environ").value_or("");
      const pid_t pid = std::stoi(name);
      if (environ.find('\0' + mine) != std::string::npos && alive(pid)) out.insert(pid);
    }
    return out;
  }
  std::string file(pid_t pid, const char* what) const {
    return proto::read_file(home_.root() / (std::to_string(pid) + "." + what)).value_or("");
  }
  pid_t pid_of(Kind kind) {
    std::lock_guard lock(state_->mutex);
    auto& slot = kind == Kind::Host ? state_->state.host_child : state_->state.play_child;
    return slot ? slot->pid() : -1;
  }
  template <class F>
  auto locked(F f) {
    std::lock_guard lock(state_->mutex);
    return f(state_->state);
  }

  test::TempHome home_;
  StateRef state_;
};

// An error line lands in play.error; lines that only look like one do not; the end of the output
// marks the player stopped but keeps the error; each spawn and stop moves the generation on.
TEST_F(Children, ErrorLineAndEndOfOutput) {
  ASSERT_TRUE(spawn_child(state_, Kind::Player,
                          {"play", "10.0.0.2:47810", "out=@waiting", "out=@linking \xff\xfe broken",
                           "out=@connected w=1 h=2 fps=3", "err=NYRO: the PC owner declined",
                           "err=NYRO:nospace", "err=NYRO", "err=something else", "exit=1"})
                  .ok());
  EXPECT_EQ(locked([](State& s) { return s.play.generation; }), 1u);
  // The error line comes on the error reader's own thread: it may land after the end of output.
  ASSERT_TRUE(eventually([&] {
    return locked(
        [](State& s) { return !s.play.running && s.play.error == "the PC owner declined"; });
  }));
  locked([](State& s) {
    EXPECT_FALSE(s.play.connected);
    EXPECT_EQ(s.play.w, 1u);
    EXPECT_EQ(s.play.target, "10.0.0.2:47810");
    EXPECT_FALSE(s.play_child);  // reaped
  });

  ASSERT_TRUE(spawn_child(state_, Kind::Player, {"play", "10.0.0.3", "wait"}).ok());
  EXPECT_EQ(locked([](State& s) { return s.play.generation; }), 2u);
  EXPECT_EQ(locked([](State& s) { return s.play.error; }), "");
  const pid_t pid = pid_of(Kind::Player);
  stop_child(state_, Kind::Player);
  EXPECT_FALSE(alive(pid));
  locked([](State& s) {
    EXPECT_EQ(s.play.generation, 3u);
    EXPECT_FALSE(s.play.running);
  });
  stop_child(state_, Kind::Player);  // nothing runs: harmless

  // A program that cannot start leaves the state as it was.
  auto missing = make_state(home_.root() / "no such program");
  EXPECT_EQ(spawn_child(missing, Kind::Host, {"host"}).error(),
            "cannot start: No such file or directory");
  EXPECT_FALSE(missing->state.host.running);
  EXPECT_EQ(missing->state.host.generation, 0u);
}

// A host child printing thousands of players and requests: the state keeps a room's worth of
// guests and a handful of requests, so its JSON stays small and quick to make.
TEST_F(Children, EndlessPlayerLinesStayWithinTheBounds) {
  ASSERT_TRUE(
      spawn_child(state_, Kind::Host, {"host", "flood=5000", "out=@host pin=123456", "wait"}).ok());
  ASSERT_TRUE(eventually([&] { return locked([](State& s) { return s.host.pin == "123456"; }); }));
  const std::string json = locked([&](State& s) {
    EXPECT_EQ(s.host.guests.size(), kMaxGuests);
    EXPECT_EQ(s.host.requests.size(), kMaxRequests);
    // The first ones stay; later tokens were not taken.
    EXPECT_EQ(s.host.guests.front().name, "Player 0");
    EXPECT_EQ(s.host.requests.back().name, "Asker 15");
    return state_json(s, state_->context);
  });
  EXPECT_LT(json.size(), 16u * 1024) << json.size();
}

// Lines that a replaced child's output still carries reach nothing, and its end of output does
// not touch its successor.
TEST_F(Children, OldGenerationChangesNothing) {
  ASSERT_TRUE(spawn_child(state_, Kind::Player, {"play", "10.0.0.2", "detached=300", "wait"}).ok());
  const long refs_alone = state_.use_count();
  const pid_t old = pid_of(Kind::Player);
  ASSERT_TRUE(eventually([&] { return !file(old, "detached").empty(); }));
  stop_child(state_, Kind::Player);
  ASSERT_TRUE(spawn_child(state_, Kind::Player, {"play", "10.0.0.3", "wait"}).ok());
  const pid_t current = pid_of(Kind::Player);
  // The detached process printed, then ended; the old readers are gone once their references are.
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : fs::directory_iterator(home_.root())) {
      if (e.path().extension() == ".done") return true;
    }
    return false;
  }));
  ASSERT_TRUE(eventually([&] { return state_.use_count() <= refs_alone; }));
  locked([&](State& s) {
    EXPECT_FALSE(s.play.need_pin);
    EXPECT_EQ(s.play.error, "");
    EXPECT_TRUE(s.play.running);
    EXPECT_EQ(s.play.target, "10.0.0.3");
    ASSERT_TRUE(s.play_child);
    EXPECT_EQ(s.play_child->pid(), current);
  });
  EXPECT_TRUE(alive(current));
}

// Host commands reach the host's standard input byte for byte; a second start while the host
// runs changes nothing; a stop gives the host SIGTERM first.
TEST_F(Children, HostCommandsAndGentleStop) {
  ASSERT_TRUE(start_host_if_stopped(state_).ok());
  const pid_t host = pid_of(Kind::Host);
  ASSERT_TRUE(start_host_if_stopped(state_).ok());
  EXPECT_EQ(pid_of(Kind::Host), host);
  EXPECT_EQ(locked([](State& s) { return s.host.generation; }), 1u);
  const std::vector<std::string> commands = {"kbm 42 1",
                                             "share 123 my game.exe",
                                             "share 0 ",
                                             "link new",
                                             "cloud 0123 abcd 1 relay.example:47820 Sam Smith",
                                             "accept 7"};
  for (const auto& c : commands) ASSERT_TRUE(host_command(state_, c).ok()) << c;
  EXPECT_FALSE(host_command(state_, "kick 1\naccept 2").ok());
  std::string expected;
  for (const auto& c : commands) expected += c + "\n";
  ASSERT_TRUE(eventually([&] { return file(host, "stdin") == expected; })) << file(host, "stdin");

  stop_child(state_, Kind::Host);
  EXPECT_EQ(file(host, "term"), "term\n");
  EXPECT_FALSE(alive(host));
  locked([](State& s) {
    EXPECT_FALSE(s.host.running);
    EXPECT_FALSE(s.host_stdin);
    EXPECT_EQ(s.host.generation, 2u);
  });
  EXPECT_TRUE(host_command(state_, "kick 1").ok());  // goes nowhere
}

// A host that no longer reads its input makes host commands fail instead of blocking.
// The controller's end stops both children, and nothing starts after it: neither a start from
// the interface nor one that a connection brokered by the account server asks for.
TEST_F(Children, NothingStartsOnceTheControllerIsEnding) {
  ASSERT_TRUE(spawn_child(state_, Kind::Player, {"play", "10.0.0.3", "wait"}).ok());
  ASSERT_TRUE(spawn_child(state_, Kind::Host, {"host", "wait"}).ok());
  const pid_t player = pid_of(Kind::Player);
  const pid_t host = pid_of(Kind::Host);
  stop_children_for_good(state_);
  EXPECT_FALSE(alive(player));
  EXPECT_FALSE(alive(host));
  EXPECT_EQ(spawn_child(state_, Kind::Player, {"play", "10.0.0.3", "wait"}).error(),
            "NYRO is closing");
  EXPECT_EQ(start_host_if_stopped(state_).error(), "NYRO is closing");
  locked([](State& s) {
    EXPECT_FALSE(s.play.running);
    EXPECT_FALSE(s.host.running);
    EXPECT_FALSE(s.play_child);
  });
}

TEST_F(Children, HostThatDoesNotReadMakesCommandsFail) {
  ASSERT_TRUE(spawn_child(state_, Kind::Host, {"host", "wait"}).ok());
  const std::string command = "share 1 " + std::string(1000, 'x');
  bool refused = false;
  for (int i = 0; i < 10000 && !refused; ++i) refused = !host_command(state_, command).ok();
  EXPECT_TRUE(refused);
}

// A host that ignores SIGTERM is killed after the grace time, with what it started in its group
// (a helper that would not die with the host on its own).
TEST_F(Children, StubbornHostIsKilledWithItsGroup) {
  ASSERT_TRUE(spawn_child(state_, Kind::Host, {"host", "ignore-term", "stray", "wait"}).ok());
  const pid_t host = pid_of(Kind::Host);
  ASSERT_TRUE(eventually([&] { return !file(host, "stray").empty(); }));
  const pid_t stray = std::stoi(file(host, "stray"));
  const auto before = std::chrono::steady_clock::now();
  stop_child(state_, Kind::Host);
  EXPECT_GE(std::chrono::steady_clock::now() - before, kHostStopGrace - 100ms);
  EXPECT_FALSE(alive(host));
  EXPECT_TRUE(eventually([&] { return !alive(stray); }, 5s));
}

// A host whose output has ended may still be tearing down: it gets the grace time to finish on
// its own, and is killed with its group only when it outlives that.
TEST_F(Children, HostWithEndedOutputGetsTheGraceTime) {
  struct Case {
    std::vector<std::string> words;
    bool finishes;
  };
  for (const auto& c : std::vector<Case>{
           {{"host", "close-out", "delay=500", "mark=finished", "exit=0"}, true},
           {{"host", "close-out", "stray", "wait"}, false},
       }) {
    SCOPED_TRACE(c.words.back());
    ASSERT_TRUE(spawn_child(state_, Kind::Host, c.words).ok());
    const pid_t host = pid_of(Kind::Host);
    ASSERT_TRUE(eventually([&] { return locked([](State& s) { return !s.host.running; }); }));
    if (c.finishes) {
      EXPECT_TRUE(eventually([&] { return !file(host, "finished").empty(); }));
    } else {
      ASSERT_TRUE(eventually([&] { return !file(host, "stray").empty(); }));
      const pid_t stray = std::stoi(file(host, "stray"));
      EXPECT_TRUE(eventually([&] { return !alive(host) && !alive(stray); }));
    }
    EXPECT_TRUE(eventually([&] { return !alive(host); }));
  }
}

// A host that ends by itself takes its players, requests, PIN and link with it and says how it
// ended, unless it said why itself. A host the controller stops, and a player that ends, say
// nothing of the kind.
TEST_F(Children, HostEndingByItselfClearsWhatWasItsAndSaysHow) {
  const std::vector<std::string> reporting = {
      "host",
      "out=@host pin=123456",
      "out=@guest token=1 ip=10.0.0.5 kbm=1 owner=0 net=0 name=P",
      "out=@request token=2 ip=10.0.0.6 net=1 name=Q",
      "out=@link relay=203.0.113.7:47820",
      "out=@link url=NYRO-7K2M-QX9P-4HVD-B8NT-3RWC-FZ",
      "out=@target state=missing",
      "out=@stream w=1280 h=720 fps=60",
      "out=@hstats fps=59 mbps=12"};
  auto reported = [&] {
    return locked([](State& s) {
      return s.host.pin == "123456" && s.host.guests.size() == 1 && s.host.requests.size() == 1 &&
             s.host.link_state == "on" && s.host.out_fps == 59.0f;
    });
  };
  auto cleared = [&] {
    return locked([](State& s) {
      const HostState& h = s.host;
      return !h.running && h.client.empty() && h.guests.empty() && h.requests.empty() &&
             h.pin.empty() && h.link.empty() && h.link_state.empty() && h.link_edge.empty() &&
             h.target.empty() && h.fps == 0 && h.out_fps == 0.0f && !h.start && !s.host_child;
    });
  };
  auto error = [&](Kind kind) {
    return locked([&](State& s) { return kind == Kind::Host ? s.host.error : s.play.error; });
  };
  // Once its readers are done, nothing more comes of a child.
  auto readers_done = [&] {
    state_->join_readers(std::chrono::milliseconds(0));
    std::lock_guard lock(state_->readers_mutex);
    return state_->readers.empty();
  };

  struct Case {
    std::vector<std::string> last_steps;
    bool killed;  // SIGKILL from outside once its lines have landed
    std::string error;
  };
  const Case cases[] = {
      {{"wait"}, true, "the host stopped unexpectedly (signal 9)"},
      {{"exit=3"}, false, "the host stopped unexpectedly (exit code 3)"},
      {{"err=NYRO: cannot open UDP port 47810", "exit=1"}, false, "cannot open UDP port 47810"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> words = reporting;
    words.insert(words.end(), c.last_steps.begin(), c.last_steps.end());
    ASSERT_TRUE(spawn_child(state_, Kind::Host, words).ok());
    const std::uint64_t gen = locked([](State& s) { return s.host.generation; });
    if (c.killed) {
      ASSERT_TRUE(eventually(reported));
      ::kill(pid_of(Kind::Host), SIGKILL);
    }
    EXPECT_TRUE(eventually(cleared));
    ASSERT_TRUE(eventually(readers_done));
    EXPECT_EQ(error(Kind::Host), c.error);
    EXPECT_EQ(locked([](State& s) { return s.host.generation; }), gen);
  }

  // Stopped by the controller while it still runs: cleared, and no word of an unexpected end.
  std::vector<std::string> still_running = reporting;
  still_running.push_back("wait");
  ASSERT_TRUE(spawn_child(state_, Kind::Host, still_running).ok());
  ASSERT_TRUE(eventually(reported));
  stop_child(state_, Kind::Host);
  EXPECT_TRUE(cleared());
  ASSERT_TRUE(eventually(readers_done));
  EXPECT_EQ(error(Kind::Host), "");

  // A player killed from outside is marked stopped, with no error of the host's kind.
  ASSERT_TRUE(spawn_child(state_, Kind::Player,
                          {"play", "10.0.0.2:47810", "out=@connected w=1 h=2 fps=3", "wait"})
                  .ok());
  ASSERT_TRUE(eventually([&] { return locked([](State& s) { return s.play.connected; }); }));
  ::kill(pid_of(Kind::Player), SIGKILL);
  ASSERT_TRUE(eventually([&] {
    return locked([](State& s) { return !s.play.running && !s.play.connected && !s.play_child; });
  }));
  ASSERT_TRUE(eventually(readers_done));
  locked([](State& s) {
    EXPECT_EQ(s.play.error, "");
    EXPECT_EQ(s.play.w, 1u);  // what it reported stays
    EXPECT_EQ(s.play.target, "10.0.0.2:47810");
  });
}

// The player's PIN and invite travel in its environment, never on its command line, and no
// descriptor of the controller (the host's input pipe above all) leaks into it.
TEST_F(Children, PlayerSecretsStayOffTheCommandLine) {
  const std::string code = link::pretty_code(link::new_code());
  // A descriptor open without close-on-exec (as one inherited from a parent) stays here too.
  const Fd stray(::open("/dev/null", O_RDONLY));
  ASSERT_GE(stray.get(), 0);
  ASSERT_TRUE(start_host_if_stopped(state_).ok());
  ASSERT_TRUE(
      spawn_child(state_, Kind::Player,
                  {"play", code, "--no-prompt", "--use-settings", "--pin", "482913", "wait"})
          .ok());
  const pid_t player = pid_of(Kind::Player);
  ASSERT_TRUE(eventually([&] { return !file(player, "started").empty(); }));
  const std::string record = file(player, "started");
  EXPECT_NE(record.find("NYRO_PLAY_LINK=" + code + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("NYRO_PLAY_PIN=482913\n"), std::string::npos) << record;
  EXPECT_NE(record.find("arg --no-prompt\narg --use-settings\narg wait\n"), std::string::npos)
      << record;
  EXPECT_NE(record.find("fd 0\nfd 1\nfd 2\n"), std::string::npos) << record;
  EXPECT_EQ(record.find("fd 3"), std::string::npos) << record;
  const std::string cmdline =
      proto::read_file("/proc/" + std::to_string(player) + "/cmdline").value_or("");
  EXPECT_FALSE(cmdline.empty());
  EXPECT_EQ(cmdline.find(code), std::string::npos);
  EXPECT_EQ(cmdline.find("482913"), std::string::npos);
  EXPECT_EQ(locked([](State& s) { return s.play.target; }), "\xF0\x9F\x8C\x90");

  // An address target stays a word; a PIN never does.
  ASSERT_TRUE(
      spawn_child(state_, Kind::Player, {"play", "10.0.0.2:47810", "--pin", "7", "wait"}).ok());
  const pid_t second = pid_of(Kind::Player);
  EXPECT_FALSE(alive(player));  // replaced, not left behind
  ASSERT_TRUE(eventually([&] { return !file(second, "started").empty(); }));
  EXPECT_NE(file(second, "started")
                .find("arg 10.0.0.2:47810\narg wait\nNYRO_PLAY_PIN=7\nNYRO_PLAY_LINK=\n"),
            std::string::npos)
      << file(second, "started");
}

// Many starts at once leave exactly one child of each kind, the one the state holds.
TEST_F(Children, RacingStartsLeaveNoOrphan) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (!spawn_child(state_, Kind::Player, {"play", "10.0.0.2", "wait"}).ok()) ++failures;
    });
    threads.emplace_back([&] {
      if (!start_host_if_stopped(state_).ok()) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(fake_children(), (std::set<pid_t>{pid_of(Kind::Host), pid_of(Kind::Player)}));
  stop_child(state_, Kind::Player);
  stop_child(state_, Kind::Host);
  EXPECT_EQ(fake_children(), std::set<pid_t>{});
}

// The controller side of the next test, run in a process of its own: starts a host with a
// grandchild and a player, prints their ids and waits to be killed.
TEST(ChildrenController, Run) {
  if (!std::getenv("NYRO_CHILDREN_CONTROLLER")) GTEST_SKIP() << "run by ControllerKilled";
  auto state = make_state(fs::path(NYRO_FAKE_CHILD));
  ASSERT_TRUE(spawn_child(state, Kind::Host, {"host", "grandchild", "wait"}).ok());
  ASSERT_TRUE(spawn_child(state, Kind::Player, {"play", "10.0.0.2", "wait"}).ok());
  const pid_t host = state->state.host_child->pid();
  const pid_t player = state->state.play_child->pid();
  const auto grandchild_file =
      fs::path(std::getenv("FAKE_CHILD_DIR")) / (std::to_string(host) + ".grandchild");
  ASSERT_TRUE(eventually([&] { return fs::exists(grandchild_file); }));
  std::printf("PIDS %d %d %s\n", host, player, proto::read_file(grandchild_file)->c_str());
  std::fflush(stdout);
  for (;;) pause();
}

// kill -9 of the controller takes every child and the host's grandchild with it.
TEST_F(Children, ControllerKilled) {
  const auto controller = test::spawn_piped(
      {"/proc/self/exe", "--gtest_filter=ChildrenController.Run"}, {"NYRO_CHILDREN_CONTROLLER=1"});
  std::string out;
  char buf[256];
  pid_t host = 0, player = 0, grandchild = 0;
  while (out.find('\n', out.find("PIDS ")) == std::string::npos ||
         out.find("PIDS ") == std::string::npos) {
    const ssize_t n = ::read(controller.out, buf, sizeof buf);
    ASSERT_GT(n, 0) << out;
    out.append(buf, static_cast<std::size_t>(n));
  }
  std::istringstream(out.substr(out.find("PIDS ") + 5)) >> host >> player >> grandchild;
  ASSERT_TRUE(alive(host) && alive(player) && alive(grandchild)) << out;
  ::kill(controller.pid, SIGKILL);
  ::waitpid(controller.pid, nullptr, 0);
  EXPECT_TRUE(eventually([&] { return !alive(host) && !alive(player) && !alive(grandchild); }));
  ::close(controller.in);
  ::close(controller.out);
  ::close(controller.err);
}

}  // namespace
}  // namespace nyro::ui
