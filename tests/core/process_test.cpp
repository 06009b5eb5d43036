#include "core/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// What a child started as asked did: its output and error up to their ends (pipes only), whether
// it came with a process handle, and its exit status; or why it could not be started or fed.
struct Outcome {
  std::string failure;
  std::string out, err;
  bool handle = false;
  int status = -1;
};

Outcome failed(std::string why) {
  Outcome outcome;
  outcome.failure = std::move(why);
  return outcome;
}

Outcome run(const ProcessOptions& options, const std::string& input) {
  Outcome outcome;
  auto started = start_process(options);
  if (!started) {
    outcome.failure = started.error();
    return outcome;
  }
  if (started->in.get() >= 0) {
    if (::write(started->in.get(), input.data(), input.size()) !=
        static_cast<ssize_t>(input.size())) {
      outcome.failure = "input not written";
    }
    started->in.close();
  }
  if (options.out == Stream::pipe) outcome.out = drain(started->out);
  if (options.err == Stream::pipe) outcome.err = drain(started->err);
  outcome.handle = started->handle.get() >= 0;
  outcome.status = wait_process(started->pid);
  return outcome;
}

// Texts as "<length>:<bytes>" one after another, and back.
std::string pack(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += std::to_string(t.size()) + ":" + t;
  return out;
}

std::vector<std::string> unpack(std::string_view packed) {
  std::vector<std::string> texts;
  while (!packed.empty()) {
    const auto colon = packed.find(':');
    if (colon == std::string_view::npos) break;
    const auto size = std::stoul(std::string(packed.substr(0, colon)));
    texts.emplace_back(packed.substr(colon + 1, size));
    packed.remove_prefix(std::min(packed.size(), colon + 1 + size));
  }
  return texts;
}

// `run` in a forked copy of this process that first closes the descriptors in `closed`, as a
// launcher may start us; the outcome comes back through a pipe.
Outcome run_with_closed(const std::vector<int>& closed, const ProcessOptions& options,
                        const std::string& input) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return failed("no report pipe");
  Fd report_read(ends[0]), report_write(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return failed("no fork");
  if (pid == 0) {
    for (int fd : closed) ::close(fd);
    const Outcome o = run(options, input);
    const std::string report =
        pack({o.failure, o.out, o.err, o.handle ? "1" : "0", std::to_string(o.status)});
    std::size_t done = 0;
    while (done < report.size()) {
      const ssize_t n = ::write(report_write.get(), report.data() + done, report.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  report_write.close();
  const std::string report = drain(report_read);
  const int forked_status = wait_process(pid);
  const auto texts = unpack(report);
  if (forked_status != 0 || texts.size() != 5) {
    return failed("forked run ended with " + std::to_string(forked_status) + ": " + report);
  }
  return {texts[0], texts[1], texts[2], texts[3] == "1", std::stoi(texts[4])};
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
    // This process's descriptors closed before the start (in a forked copy of it).
    std::vector<int> closed = {};
  };
  const Case cases[] = {
      {"pipes carry input to its end, output and error",
       "while read line; do echo \"out $line\"; done; echo end >&2",
       "a\nb\n",
       {},
       "out a\nout b\n",
       "end\n",
       0},
      {"the null device", "set -- $(readlink /proc/$$/fd/0 /proc/$$/fd/1); echo \"$1 $2\" >&2; cat",
       "", [](ProcessOptions& o) { o.in = o.out = Stream::null; }, "", "/dev/null /dev/null\n", 0},
      // Started with 0 and 1 closed, this process's new pipes and null device take those numbers
      // first; the child's streams must still each get their own.
      {"pipes, with this process's 0 and 1 closed",
       "while read line; do echo \"out $line\"; done; echo end >&2",
       "a\nb\n",
       {},
       "out a\nout b\n",
       "end\n",
       0,
       {0, 1}},
      {"the null device, with this process's 0 and 1 closed",
       "set -- $(readlink /proc/$$/fd/0 /proc/$$/fd/1); echo \"$1 $2\" >&2; cat",
       "",
       [](ProcessOptions& o) { o.in = o.out = Stream::null; },
       "",
       "/dev/null /dev/null\n",
       0,
       {0, 1}},
      // Read from the environment the child was started with, not through the shell, which
      // keeps one entry per name where a C program's getenv would find the first.
      {"environment: kept, replaced and added",
       "tr '\\0' '\\n' </proc/$$/environ | grep '^NYRO_PROCESS_' | sort", "",
       [](ProcessOptions& o) {
         o.extra_env = {"NYRO_PROCESS_SWAPPED=new", "NYRO_PROCESS_ADDED=added"};
       },
       "NYRO_PROCESS_ADDED=added\nNYRO_PROCESS_KEPT=kept\nNYRO_PROCESS_SWAPPED=new\n", "", 0},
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
    const Outcome got =
        c.closed.empty() ? run(options, c.input) : run_with_closed(c.closed, options, c.input);
    EXPECT_EQ(got.failure, "");
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
    EXPECT_TRUE(got.handle);
    EXPECT_EQ(got.status, c.status);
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

// Two threads start children at the same moment, again and again: one a long-lived child that
// keeps every descriptor it inherits, the other a short one whose output is a pipe. A copy of
// the short one's pipe end caught by the long child's fork would keep that pipe from ending.
TEST(StartProcess, ConcurrentStartsKeepTheirPipesToThemselves) {
  ProcessOptions long_lived;
  long_lived.program = "/bin/sleep";
  long_lived.args = {"600"};
  long_lived.in = long_lived.out = Stream::pipe;
  ProcessOptions short_lived;
  short_lived.program = "/bin/echo";
  short_lived.args = {"done"};
  short_lived.out = Stream::pipe;
  short_lived.close_others = true;
  for (int round = 0; round < 100 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    std::latch both(2);
    std::optional<Result<StartedProcess>> sleeper;
    std::thread other([&] {
      both.arrive_and_wait();
      sleeper.emplace(start_process(long_lived));
    });
    both.arrive_and_wait();
    auto echo = start_process(short_lived);
    other.join();
    ASSERT_TRUE(*sleeper) << sleeper->error();
    EXPECT_TRUE(echo) << echo.error();
    if (echo) {
      EXPECT_EQ(drain(echo->out), "done\n");
      pollfd p{(*sleeper)->handle.get(), POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 0), 0);  // the long one still runs
      EXPECT_EQ(wait_process(echo->pid), 0);
    }
    ::kill((*sleeper)->pid, SIGKILL);
    EXPECT_EQ(wait_process((*sleeper)->pid), 128 + SIGKILL);
  }
}

}  // namespace
}  // namespace nyro
