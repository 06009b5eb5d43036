#include "ui/notifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"
#include "tray/recording_backend.h"
#include "tray/tray.h"
#include "ui/host_lines.h"
#include "ui/process_slots.h"

namespace nyro::ui {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kSecond = 1'000'000;

// A notifier on a fake clock whose notifications go to a tray on the recording backend; the
// tray's printed lines are kept in a file of their own.
class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LAST_POLL = 0;
    tray_.start([] {}, [] {});
    backend_.wait_running();
  }
  void TearDown() override {
    std::fclose(file_);
    LAST_POLL = 0;
  }

  NotifierHooks hooks() {
    NotifierHooks h;
    h.now = [this] { return now_; };
    h.sleep = [this](std::chrono::milliseconds pause) {
      now_ += static_cast<std::uint64_t>(pause.count()) * 1000;
      if (before_cycle_) before_cycle_();
      return --cycles_left_ >= 0;
    };
    h.notify = [this](const std::string& title, const std::string& text) {
      tray_.notify(title, text);
    };
    h.account_json = [this] { return account_; };
    return h;
  }
  // Runs the notifier's own loop for `cycles` cycles of its 1 s pause.
  void run(Notifier& notifier, int cycles) {
    cycles_left_ = cycles;
    notifier.run();
  }
  void host_line(const std::string& line) {
    std::lock_guard lock(state_->mutex);
    on_host_line(state_->state, line);
  }
  // The notifications the tray was asked for, as "title: text".
  std::vector<std::string> notified() {
    std::fflush(file_);
    std::rewind(file_);
    std::vector<std::string> lines;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, file_)) {
      std::string line = buf;
      const std::string prefix = "[tray] notification: ";
      if (line.starts_with(prefix))
        lines.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
    }
    return lines;
  }

  test::TempHome home_;
  StateRef state_ = make_state();
  std::FILE* file_ = std::tmpfile();
  proto::StatusWriter out_{file_};
  tray::RecordingBackend backend_;
  tray::Tray tray_{backend_, out_, [] { return false; }};
  std::uint64_t now_ = 100 * kSecond;
  int cycles_left_ = 0;
  std::function<void()> before_cycle_;
  std::string account_;
};

TEST_F(NotifierTest, AJoinRequestNobodyLooksAtIsShownOnceAndAgainWhenItComesBack) {
  home_.write("settings.txt", "lang=en\n");
  Notifier notifier(state_, hooks());
  host_line("@request token=77 ip=10.0.0.9 net=0 name=Sam Lee");
  run(notifier, 5);
  const std::string shown =
      "Join request: Sam Lee wants to join and play. Click to accept or decline.";
  EXPECT_EQ(notified(), std::vector<std::string>{shown});
  backend_.deliver_posts();
  EXPECT_EQ(backend_.posts(), 1);
  EXPECT_EQ(backend_.shown(),
            (std::vector<tray::Notification>{
                {"Join request", shown.substr(std::string("Join request: ").size())}}));

  // Answered, then asked again by the same player: new again.
  host_line("@resolved token=77");
  run(notifier, 1);
  host_line("@request token=77 ip=10.0.0.9 net=0 name=Sam Lee");
  run(notifier, 3);
  EXPECT_EQ(notified(), (std::vector<std::string>{shown, shown}));
}

TEST_F(NotifierTest, ARequestFirstSeenWhileThePageIsPollingIsNeverShown) {
  Notifier notifier(state_, hooks());
  // The page polls every 500 ms: the latest poll is never older than that.
  before_cycle_ = [this] { LAST_POLL = now_ - 500'000; };
  host_line("@request token=5 ip=10.0.0.9 net=0 name=Ali");
  account_ = R"({"view":{"incoming":["omar"]}})";
  run(notifier, 4);
  EXPECT_TRUE(notified().empty());
  // The page is closed: the requests still wait, and stay unannounced.
  before_cycle_ = nullptr;
  run(notifier, 10);
  EXPECT_TRUE(notified().empty());
  EXPECT_EQ(backend_.posts(), 0);
}

TEST_F(NotifierTest, QuietMeansThreeSecondsSinceTheLastPoll) {
  const struct {
    std::uint64_t polled_ago;  // before `now`; the poll is later than now when above now
    bool poll_in_future;
    bool shown;
  } cases[] = {
      {3 * kSecond, false, true},   {3 * kSecond - 1, false, false}, {0, false, false},
      {7 * kSecond, true, false},    // a poll stamped after now counts as just now
      {100 * kSecond, false, true},  // never polled
  };
  int token = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.polled_ago);
    Notifier notifier(state_, hooks());
    const std::size_t before = notified().size();
    const std::string t = std::to_string(++token);
    host_line("@request token=" + t + " ip=10.0.0.9 net=0 name=P" + t);
    LAST_POLL = c.poll_in_future ? now_ + c.polled_ago : now_ - c.polled_ago;
    notifier.cycle();
    EXPECT_EQ(notified().size() - before, c.shown ? 1u : 0u);
    host_line("@resolved token=" + t);
  }
}

TEST_F(NotifierTest, TextsFollowTheLanguageAndFriendRequestsComeFromTheAccountView) {
  const struct {
    std::string settings;
    std::vector<std::string> shown;
  } cases[] = {
      {"lang=en\n",
       {"Join request: Sam wants to join and play. Click to accept or decline.",
        "Friend request: omar wants to add you on NYRO.",
        "Friend request: layla wants to add you on NYRO."}},
      {"lang=ar\n",
       {"طلب انضمام: Sam يبي ينضم ويلعب معك. اضغط هنا للقبول أو الرفض.",
        "طلب صداقة: omar يبي يضيفك في NYRO.", "طلب صداقة: layla يبي يضيفك في NYRO."}},
      {"lang=EN\n",
       {"طلب انضمام: Sam يبي ينضم ويلعب معك. اضغط هنا للقبول أو الرفض.",
        "طلب صداقة: omar يبي يضيفك في NYRO.", "طلب صداقة: layla يبي يضيفك في NYRO."}},
      {"",
       {"طلب انضمام: Sam يبي ينضم ويلعب معك. اضغط هنا للقبول أو الرفض.",
        "طلب صداقة: omar يبي يضيفك في NYRO.", "طلب صداقة: layla يبي يضيفك في NYRO."}},
  };
  int token = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    home_.write("settings.txt", c.settings);
    Notifier notifier(state_, hooks());
    const std::size_t before = notified().size();
    const std::string t = std::to_string(++token);
    host_line("@request token=" + t + " ip=10.0.0.9 net=0 name=Sam");
    // Items that are not text are skipped.
    account_ = R"({"status":"on","view":{"incoming":["omar",7,null,"layla"]}})";
    run(notifier, 3);
    const auto all = notified();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              c.shown);
    host_line("@resolved token=" + t);
  }
}

// Names from other machines read in their own order: the characters that would reverse part of
// "evil\u202Egpj.exe" are gone from both kinds of notification.
TEST_F(NotifierTest, NamesAreShownWithoutBidirectionalControls) {
  home_.write("settings.txt", "lang=en\n");
  Notifier notifier(state_, hooks());
  host_line("@request token=5 ip=10.0.0.9 net=0 name=\u202Eevil\u202Cgpj.exe");
  account_ = R"({"status":"on","view":{"incoming":["\u2067omar\u2069", "la\u200Fyla"]}})";
  run(notifier, 3);
  EXPECT_EQ(notified(),
            (std::vector<std::string>{
                "Join request: evilgpj.exe wants to join and play. Click to accept or decline.",
                "Friend request: omar wants to add you on NYRO.",
                "Friend request: layla wants to add you on NYRO."}));
}

TEST_F(NotifierTest, NoFriendNotificationWithoutAnIncomingListInTheView) {
  for (std::string account :
       {"", "not json", R"({"view":null})", R"({"view":{"incoming":"omar"}})",
        R"({"view":{"friends":["omar"]}})", R"(["omar"])", R"({"incoming":["omar"]})"}) {
    SCOPED_TRACE(account);
    Notifier notifier(state_, hooks());
    account_ = account;
    run(notifier, 2);
  }
  EXPECT_TRUE(notified().empty());
}

TEST(NotifierThread, ItsPauseEndsAsSoonAsTheControllerStopsIt) {
  std::stop_source stop;
  const NotifierHooks hooks = notifier_hooks(stop.get_token());
  EXPECT_TRUE(hooks.sleep(1ms));
  // An hour's pause: only the stop can end it within the bound.
  auto paused = std::async(std::launch::async, [&] { return hooks.sleep(1h); });
  stop.request_stop();
  ASSERT_EQ(paused.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(paused.get());
  EXPECT_FALSE(hooks.sleep(1h));
}

}  // namespace
}  // namespace nyro::ui
