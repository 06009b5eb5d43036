#include "core/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/process.h"
#include "support/temp_home.h"

namespace nyro {
namespace {

constexpr int kBound = 30000;  // ms: a generous bound for anything a child should do at once

// What the pipe gives until its end, or what came with "<no end>" when the end does not come
// within the bound (a write end left open somewhere).
std::string drain(const Fd& fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, kBound) <= 0) return text + "<no end>";
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// The parent's side as the controller has it: the stop signals blocked and SIGPIPE ignored in
// the starting thread, and one descriptor open without close-on-exec.
class StartedChild : public ::testing::Test {
 protected:
  void SetUp() override {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &mask_), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &pipe_action_), 0);
    inheritable_ = ::open("/dev/null", O_RDONLY);
    ASSERT_GT(inheritable_, 2);
    setenv("NYRO_PROCESS_KEPT", "kept", 1);
    setenv("NYRO_PROCESS_SWAPPED", "old", 1);
  }
  void TearDown() override {
    unsetenv("NYRO_PROCESS_KEPT");
    unsetenv("NYRO_PROCESS_SWAPPED");
    if (inheritable_ >= 0) ::close(inheritable_);
    sigaction(SIGPIPE, &pipe_action_, nullptr);
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  }

  sigset_t mask_{};
  struct sigaction pipe_action_ {};
  int inheritable_ = -1;
};

TEST_F(StartedChild, GetsItsStreamsEnvironmentGroupAndSignalsAsAsked) {
  const std::string fd = "/proc/self/fd/" + std::to_string(inheritable_);
  struct Case {
    const char* what;
    std::string script;
    std::string input;
    std::function<void(ProcessOptions&)> adjust;
    std::string out, err;
    int status;
  };
  const Case cases[] = {
      {"pipes carry input to its end, output and error",
       "while read line; do echo \"out $line\"; done; echo end >&2",
       "a\nb\n",
       {},
       "out a\nout b\n",
       "end\n",
       0},
      {"the null device", "set -- $(readlink /proc/$$/fd/0 /proc/$$/fd/1); echo \"$1 $2\" >&2; cat", "",
       [](ProcessOptions& o) { o.in = o.out = Stream::null; }, "", "/dev/null /dev/null\n", 0},
      {"environment: kept, replaced and added",
       "echo \"$NYRO_PROCESS_KEPT $NYRO_PROCESS_SWAPPED $NYRO_PROCESS_ADDED\"; "
       "env | grep -c '^NYRO_PROCESS_SWAPPED='",
       "",
       [](ProcessOptions& o) {
         o.extra_env = {"NYRO_PROCESS_SWAPPED=new", "NYRO_PROCESS_ADDED=added"};
       },
       "kept new added\n1\n", "", 0},
      {"other descriptors closed", "[ -e " + fd + " ] && echo open || echo closed", "",
       [](ProcessOptions& o) { o.close_others = true; }, "closed\n", "", 0},
      {"other descriptors kept",
       "[ -e " + fd + " ] && echo open || echo closed",
       "",
       {},
       "open\n",
       "",
       0},
      {"own process group", "set -- $(cat /proc/$$/stat); [ \"$5\" = $$ ] && echo leader", "",
       [](ProcessOptions& o) { o.own_group = true; }, "leader\n", "", 0},
      {"this process's group",
       "set -- $(cat /proc/$$/stat); [ \"$5\" = $$ ] || echo member",
       "",
       {},
       "member\n",
       "",
       0},
      {"SIGTERM blocked here is not blocked there",
       "kill -TERM $$; echo survived",
       "",
       {},
       "",
       "",
       128 + SIGTERM},
      {"SIGPIPE ignored here has its default there",
       "kill -PIPE $$; echo survived",
       "",
       {},
       "",
       "",
       128 + SIGPIPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", c.script};
    options.in = options.out = options.err = Stream::pipe;
    if (c.adjust) c.adjust(options);
    auto started = start_process(options);
    ASSERT_TRUE(started) << started.error();
    if (started->in.get() >= 0) {
      ASSERT_EQ(::write(started->in.get(), c.input.data(), c.input.size()),
                static_cast<ssize_t>(c.input.size()));
      started->in.close();
    }
    if (options.out == Stream::pipe) {
      EXPECT_EQ(drain(started->out), c.out);
    }
    EXPECT_EQ(drain(started->err), c.err);
    EXPECT_GE(started->handle.get(), 0);
    EXPECT_EQ(wait_process(started->pid), c.status);
  }
}

TEST(StartProcess, AProgramThatCannotRunIsReportedAndCollected) {
  test::TempHome home;
  const auto plain = home.root() / "plain";
  std::ofstream(plain) << "#!/bin/sh\n";  // no permission to run
  const struct {
    std::filesystem::path program;
    const char* reason;
  } cases[] = {
      {"/nonexistent/program", "No such file or directory"},
      {plain, "Permission denied"},
      {home.root(), "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    ProcessOptions options;
    options.program = c.program;
    options.out = Stream::pipe;
    auto started = start_process(options);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.reason);
    EXPECT_TRUE(test::children_of(::getpid()).empty());  // the failed child is collected
  }
}

TEST(StartProcess, TheDeathSignalComesWhenTheStartingThreadEnds) {
  std::optional<Result<StartedProcess>> started;
  std::thread([&] {
    ProcessOptions options;
    options.program = "/bin/sleep";
    options.args = {"60"};
    options.death_signal = SIGKILL;
    started.emplace(start_process(options));
  }).join();
  ASSERT_TRUE(*started) << started->error();
  pollfd p{(*started)->handle.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kBound), 1);  // ended long before its 60 s
  EXPECT_EQ(wait_process((*started)->pid), 128 + SIGKILL);
}

}  // namespace
}  // namespace nyro
