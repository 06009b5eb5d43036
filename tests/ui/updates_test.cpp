#include "ui/updates.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/process.h"
#include "ui/child.h"

namespace nyro::ui {
namespace {

using std::chrono::seconds;

// A server that only stands in the notice loop's hands; the loop's `check` decides the answer.
class NoServer : public update::Server {
 public:
  Result<nlohmann::json> request(std::string_view, nlohmann::json) override {
    return fail("not asked");
  }
  std::string status() const override { return "on"; }
};

// The notice loop run on a fake clock until it reaches `until`: when it asked the server and
// which notifications it showed, in seconds since it started.
struct NoticeRun {
  std::vector<long> checks;
  std::vector<std::pair<long, std::string>> notices;
};

NoticeRun run_notice(bool configured, bool answers, const std::string& available,
                     const std::string& lang, seconds until) {
  test::FakeClock clock;
  const auto start = clock.now();
  auto since = [&] {
    return static_cast<long>(std::chrono::duration_cast<seconds>(clock.now() - start).count());
  };
  NoticeRun run;
  UpdateNotice notice{
      [&]() -> std::shared_ptr<update::Server> {
        return configured ? std::make_shared<NoServer>() : nullptr;
      },
      [&](update::Server&) {
        run.checks.push_back(since());
        return answers;
      },
      [&] { return available; },
      [&] { return lang; },
      [&](const std::string& title, const std::string& text) {
        run.notices.emplace_back(since(), title + ": " + text);
      },
      [&](seconds pause) {
        clock.advance(pause);
        return clock.now() - start <= until;
      },
  };
  update_notice_loop(notice);
  return run;
}

TEST(UpdateNotice, AsksAndAnnouncesOnItsSchedule) {
  const std::string english = "NYRO: NYRO 0.8.0 is ready. Open NYRO to update.";
  const std::string arabic = "NYRO: تحديث جديد 0.8.0 جاهز. افتح NYRO لتحديثه.";
  const long six_hours = 21600;
  const struct {
    const char* name;
    bool configured, answers;
    std::string available, lang;
    seconds until;
    std::vector<long> checks;
    std::vector<std::pair<long, std::string>> notices;
  } cases[] = {
      {"no account server: never asks", false, true, "0.8.0", "en", seconds(100), {}, {}},
      {"server down: asked every 30 s", true, false, "", "en", seconds(100), {8, 38, 68, 98}, {}},
      {"nothing newer: asked again after 6 h 8 s",
       true,
       true,
       "",
       "en",
       seconds(2 * six_hours + 100),
       {8, six_hours + 16, 2 * six_hours + 24},
       {}},
      {"newer, English: announced every pass",
       true,
       true,
       "0.8.0",
       "en",
       seconds(six_hours + 100),
       {8, six_hours + 16},
       {{8, english}, {six_hours + 16, english}}},
      {"newer, no language: Arabic", true, true, "0.8.0", "", seconds(100), {8}, {{8, arabic}}},
      {"newer, other language: Arabic",
       true,
       true,
       "0.8.0",
       "EN",
       seconds(100),
       {8},
       {{8, arabic}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoticeRun run = run_notice(c.configured, c.answers, c.available, c.lang, c.until);
    EXPECT_EQ(run.checks, c.checks);
    EXPECT_EQ(run.notices, c.notices);
  }
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nyro-upd-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The program that takes over after an update or install starts from the spawner thread with
// NYRO_HANDOVER=1, the standard descriptors only, no signal blocked and outlives nothing of ours;
// a program that cannot start gives the system's reason.

// The notice loop waits hours between passes: stopping its threads must end that wait, join the
// loop and refuse every later start.
TEST(UpdateThreads, StopEndsTheNoticeWaitAndRefusesLaterWork) {
  UpdateThreads threads;
  std::atomic<int> passes{0};
  std::atomic<bool> waiting{false};
  UpdateNotice notice{
      [] { return std::shared_ptr<update::Server>(); },
      [](update::Server&) { return false; },
      [] { return std::string(); },
      [] { return std::string("en"); },
      [](const std::string&, const std::string&) {},
      [&](seconds pause) {
        ++passes;
        waiting = true;
        return threads.pause(pause);
      },
  };
  ASSERT_TRUE(start_update_notice(threads, std::move(notice)));
  ASSERT_TRUE(test::eventually([&] { return waiting.load(); }));
  threads.stop();  // returns only once the loop has ended
  EXPECT_EQ(passes.load(), 1);
  EXPECT_FALSE(threads.pause(seconds(3600)));
  bool ran = false;
  EXPECT_FALSE(threads.start([&] { ran = true; }));
  Status late = start_update_notice(threads, UpdateNotice{});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "failed to spawn thread");
  threads.stop();
  EXPECT_FALSE(ran);
}
TEST(HandOver, StartsTheNextProgramWithTheStandardDescriptorsOnly) {
  TempFolder folder;
  const auto script = folder.path() / "next";
  const auto args = folder.path() / "args";
  // Notes the words it was started with, then waits to be looked at.
  std::ofstream(script) << "#!/bin/sh\necho \"$*\" > \"$0.new\"\nmv \"$0.new\" " << args
                        << "\nexec sleep 60\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // A descriptor open without close-on-exec, as a library may leave one, and a blocked signal,
  // as the controller blocks its stop signals: neither may reach the next program.
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
  StateRef state = make_state();  // its spawner thread inherits the mask
  ASSERT_TRUE(state->state.job);

  ASSERT_TRUE(hand_over(state, script).ok());
  pid_t next = 0;
  ASSERT_TRUE(test::eventually([&] {
    for (pid_t child : test::children_of(::getpid())) {
      if (test::proc_text("/proc/" + std::to_string(child) + "/cmdline").starts_with("sleep")) {
        next = child;
      }
    }
    return next != 0;
  }));
  const std::string proc = "/proc/" + std::to_string(next);
  // Looked at until it settles: right after its exec the program may still hold a file of its
  // own open for a moment (the loader reading a library, the locale), which a loaded machine
  // shows; an inherited descriptor stays.
  const std::set<std::string> standard = {"0", "1", "2"};
  std::set<std::string> fds;
  test::eventually(
      [&] {
        fds.clear();
        for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
          fds.insert(entry.path().filename().string());
        }
        return fds == standard;
      },
      std::chrono::seconds(10));
  EXPECT_EQ(fds, standard);
  std::string environ = test::proc_text(proc + "/environ");
  for (char& c : environ) {
    if (c == '\0') c = '\n';
  }
  EXPECT_NE(("\n" + environ).find("\nNYRO_HANDOVER=1\n"), std::string::npos);
  const std::string status = test::proc_text(proc + "/status");
  EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status;
  ::kill(next, SIGKILL);
  ::waitpid(next, nullptr, 0);
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(args); }));
  EXPECT_EQ(test::proc_text(args), "\n");  // a window controller starts one bare

  // A controller serving only its web interface is followed by one that does the same.
  std::filesystem::remove(args);
  Context serving;
  serving.serve = true;
  StateRef web_only = make_state(std::nullopt, serving);
  ASSERT_TRUE(hand_over(web_only, script).ok());
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(args); }));
  EXPECT_EQ(test::proc_text(args), "serve\n");
  ASSERT_TRUE(test::eventually([&] {
    for (pid_t child : test::children_of(::getpid())) {
      if (test::proc_text("/proc/" + std::to_string(child) + "/cmdline").starts_with("sleep")) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return true;
      }
    }
    return false;
  }));
  web_only.reset();

  auto missing = hand_over(state, folder.path() / "absent");
  EXPECT_EQ(missing.error(), "cannot start: No such file or directory");
  state.reset();
  ::close(leak[0]);
  ::close(leak[1]);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace
}  // namespace nyro::ui
