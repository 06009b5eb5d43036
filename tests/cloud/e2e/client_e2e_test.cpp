// The account client library against the test account server: the proof ping, the frame
// faults, replies in any order, the end of a connection, the supervisor's reconnection and the
// stored session.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "cloud/cloud.h"
#include "cloud/e2e/stderr_capture.h"
#include "cloud/server/account_server.h"
#include "proto/hex.h"
#include "support/temp_home.h"

namespace nyro::cloud {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::AccountServer;

// The supervisor's pauses shrunk to 50 ms a step; requests still wait the full 15 s.
Timings fast() {
  Timings t;
  t.tick = 50ms;
  return t;
}

// Records every status the client passes through, polling closely.
class StatusTrail {
 public:
  explicit StatusTrail(std::shared_ptr<Cloud> cloud) : cloud_(std::move(cloud)) {
    thread_ = std::thread([this] {
      std::string last;
      while (!stop_) {
        std::string now = cloud_->status();
        if (now != last) {
          std::lock_guard lock(mu_);
          trail_.push_back(now);
          last = now;
        }
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~StatusTrail() {
    stop_ = true;
    thread_.join();
  }
  // Waits until the trail holds `wanted` in order (other values may come between).
  bool wait_for(const std::vector<std::string>& wanted, std::chrono::seconds bound = 90s) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mu_);
        std::size_t i = 0;
        for (const auto& s : trail_) {
          if (i < wanted.size() && s == wanted[i]) ++i;
        }
        if (i == wanted.size()) return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  void clear() {
    std::lock_guard lock(mu_);
    trail_.clear();
  }

 private:
  std::shared_ptr<Cloud> cloud_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> trail_;
};

// Stands in for the supervisor's sleep: records each pause between attempts and returns almost
// at once, so an hour of retries (a step standing for the real second) takes seconds. Single steps
// (the keep-alive's) pass as they are and are not recorded. The record is shared with the
// supervisor thread.
class Pauses {
 public:
  std::function<void(std::chrono::milliseconds)> sleeper() {
    return [record = record_](std::chrono::milliseconds pause) {
      if (pause == fast().tick) {
        std::this_thread::sleep_for(pause);
        return;
      }
      {
        std::lock_guard lock(record->mu);
        record->pauses.push_back(pause.count() / fast().tick.count());
        record->steps += record->pauses.back();
      }
      record->cv.notify_all();
      std::this_thread::sleep_for(2ms);
    };
  }
  // The first `n` pauses in steps, waiting for them up to 30 s.
  std::vector<long> first(std::size_t n) {
    std::unique_lock lock(record_->mu);
    record_->cv.wait_for(lock, 30s, [&] { return record_->pauses.size() >= n; });
    const auto& p = record_->pauses;
    return {p.begin(), p.begin() + static_cast<long>(std::min(n, p.size()))};
  }
  // Waits, for `bound` of real time at most, until the pauses have made up an hour of steps.
  bool wait_an_hour(std::chrono::seconds bound) {
    std::unique_lock lock(record_->mu);
    return record_->cv.wait_for(lock, bound, [&] { return record_->steps >= 3600; });
  }

 private:
  struct Record {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<long> pauses;
    long steps = 0;  // the pauses' sum
  };
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// Stands in for the supervisor's sleep: a pause longer than a step waits until the test opens
// the gate (90 s at most), so the status set before it lasts until the test has seen it however
// slowly the machine runs. Once open, every pause passes as it is.
class PauseGate {
 public:
  std::function<void(std::chrono::milliseconds)> sleeper() {
    return [state = state_](std::chrono::milliseconds pause) {
      std::unique_lock lock(state->mu);
      if (pause > fast().tick) state->cv.wait_for(lock, 90s, [&] { return state->open; });
      lock.unlock();
      std::this_thread::sleep_for(pause);
    };
  }
  void open() {
    {
      std::lock_guard lock(state_->mu);
      state_->open = true;
    }
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class CloudClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready());
    ::setenv("XDG_DATA_HOME", (home_.root() / "data").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  std::shared_ptr<Cloud> connect(Timings timings = fast()) {
    auto key = proto::from_hex(server_.public_key());
    return launch(
        server_.address(), *key, [](const Json&) {}, timings);
  }
  static bool wait_status(const Cloud& cloud, const std::string& wanted,
                          std::chrono::seconds bound = 30s) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (cloud.status() != wanted) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // A signed-in client with its token stored.
  std::shared_ptr<Cloud> registered(const std::string& user, Timings timings = fast()) {
    auto cloud = connect(std::move(timings));
    EXPECT_TRUE(wait_status(*cloud, "signed-out"));
    EXPECT_TRUE(cloud->sign_in(true, user, "secret words", "", ""));
    EXPECT_EQ(cloud->status(), "on");
    return cloud;
  }
  std::filesystem::path token_file() const { return home_.dir() / "cloud_session.bin"; }

  test::TempHome home_;
  AccountServer server_;
};

TEST_F(CloudClient, ProvesTheServerWithAPingThenShowsSignedOutWithoutAToken) {
  auto cloud = connect();
  EXPECT_EQ(cloud->status(), "connecting");
  EXPECT_EQ(cloud->json(), R"({"error":"","recovery":"","status":"connecting","totp_setup":null,)"
                           R"("view":null,"waiting":null})");
  ASSERT_TRUE(server_.wait_line("request ping"));
  ASSERT_TRUE(wait_status(*cloud, "signed-out"));
}

TEST_F(CloudClient, WithTheServerDownThePausesGrowTo30Steps) {
  ASSERT_TRUE(server_.command("stop"));
  Pauses pauses;
  Timings timings = fast();
  timings.sleep = pauses.sleeper();
  auto cloud = connect(timings);
  EXPECT_EQ(pauses.first(6), (std::vector<long>{4, 8, 16, 30, 30, 30}));
}

TEST_F(CloudClient, AServerWithoutTheStaticKeyDoesNotProveItselfAndPauses) {
  test::StderrCapture err;
  ASSERT_TRUE(server_.command("wrongkey on"));
  Pauses pauses;
  Timings timings = fast();
  timings.sleep = pauses.sleeper();
  auto cloud = connect(timings);
  EXPECT_EQ(pauses.first(1), std::vector<long>{4});
  ASSERT_TRUE(err.wait_for("[cloud] connection ended: forged or corrupted frame"));
  // Said once, with how the first proof failed: no answer, or, when the reader ended the
  // connection before the ping went out, that the server could not be reached.
  ASSERT_TRUE(err.wait_for("[cloud] the server did not prove itself: the NYRO server "));
  // After the pause the next attempt meets the right key.
  ASSERT_TRUE(server_.command("wrongkey off"));
  EXPECT_TRUE(wait_status(*cloud, "signed-out"));
}

struct FrameFault {
  const char* name;
  const char* command;  // sent to the server before the request
  const char* ended;    // the reader's ending text
};

class FrameFaults : public CloudClient, public ::testing::WithParamInterface<FrameFault> {};

TEST_P(FrameFaults, EndTheConnectionWithTheirText) {
  test::StderrCapture err;
  auto cloud = connect();
  ASSERT_TRUE(wait_status(*cloud, "signed-out"));
  ASSERT_TRUE(server_.command(GetParam().command));
  auto started = std::chrono::steady_clock::now();
  (void)cloud->request("ping");
  EXPECT_TRUE(err.wait_for(std::string("[cloud] connection ended: ") + GetParam().ended));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // The supervisor reconnects afterwards.
  EXPECT_TRUE(wait_status(*cloud, "signed-out"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FrameFaults,
    ::testing::Values(FrameFault{"flipped", "flip", "forged or corrupted frame"},
                      FrameFault{"replayed", "replay", "forged or corrupted frame"},
                      FrameFault{"oversize", "rawlength 262145", "frame too large"},
                      FrameFault{"short", "rawlength 15", "forged or corrupted frame"},
                      FrameFault{"not_utf8", "badutf8", "not text"}),
    [](const auto& fault) { return std::string(fault.param.name); });

TEST_F(CloudClient, KeepsTheConnectionForTextThatIsNotJsonAndTheLargestFrame) {
  test::StderrCapture err;
  auto cloud = connect();
  ASSERT_TRUE(wait_status(*cloud, "signed-out"));
  ASSERT_TRUE(server_.command("notjson"));
  ASSERT_TRUE(server_.command("pad 262144"));
  auto reply = cloud->request("ping");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(err.text().find("connection ended"), std::string::npos);
}

TEST_F(CloudClient, RepliesInReverseOrderReachTheirOwnCallers) {
  auto cloud = connect();
  ASSERT_TRUE(wait_status(*cloud, "signed-out"));
  ASSERT_TRUE(server_.command("hold"));
  auto first = std::async(std::launch::async, [&] { return cloud->request("ping"); });
  ASSERT_TRUE(server_.wait_line("holding 1"));
  auto second = std::async(std::launch::async, [&] { return cloud->request("state"); });
  ASSERT_TRUE(server_.wait_line("holding 2"));
  ASSERT_TRUE(server_.command("release"));
  auto ping = first.get();
  auto state = second.get();
  ASSERT_TRUE(ping) << ping.error();
  EXPECT_EQ(state.error(), "signed out");  // the state reply refuses a device not signed in
  EXPECT_EQ((*ping)["ok"], true);
}

TEST_F(CloudClient, AClosedConnectionEndsEveryWaitingRequestAtOnce) {
  Timings timings = fast();
  timings.answer_wait = 60s;
  auto cloud = connect(timings);
  ASSERT_TRUE(wait_status(*cloud, "signed-out"));
  ASSERT_TRUE(server_.command("hold"));
  std::vector<std::future<Result<Json>>> waiting;
  for (int i = 1; i <= 3; ++i) {
    waiting.push_back(std::async(std::launch::async, [&] { return cloud->request("ping"); }));
    ASSERT_TRUE(server_.wait_line("holding " + std::to_string(i)));
  }
  auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(server_.command("kill"));
  for (auto& request : waiting) EXPECT_EQ(request.get().error(), "the NYRO server did not answer");
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 30s);
}

// "offline" lasts until the trail has seen it (the pause after the lost connection waits for
// the test); "connecting" then lasts while the next connection's proof ping goes unanswered.
TEST_F(CloudClient, AnUnansweredKeepAliveEndsTheConnectionFromOurSide) {
  test::StderrCapture err;
  PauseGate gate;
  Timings timings = fast();
  timings.keepalive = 1;
  timings.answer_wait = 3s;
  timings.sleep = gate.sleeper();
  auto cloud = connect(timings);
  ASSERT_TRUE(wait_status(*cloud, "signed-out"));
  ASSERT_TRUE(server_.command("hold"));  // the server keeps the connection but stops answering
  StatusTrail trail(cloud);
  // The reader, blocked on a connection the server keeps open, wakes when we close it; only
  // then can the supervisor go on.
  EXPECT_TRUE(err.wait_for("[cloud] connection ended: the connection was closed"));
  ASSERT_TRUE(trail.wait_for({"offline"}));
  gate.open();
  EXPECT_TRUE(trail.wait_for({"offline", "connecting"}));
}

TEST_F(CloudClient, StopEndsTheWaitingRequestAndEveryLaterOneQuietly) {
  test::StderrCapture err;
  Timings timings = fast();
  timings.answer_wait = 60s;
  auto cloud = connect(timings);
  ASSERT_TRUE(wait_status(*cloud, "signed-out"));
  ASSERT_TRUE(server_.command("hold"));
  auto waiting = std::async(std::launch::async, [&] { return cloud->request("ping"); });
  ASSERT_TRUE(server_.wait_line("holding 1"));
  const auto stopped = std::chrono::steady_clock::now();
  cloud->stop();  // returns once the supervisor, the reader and the workers are joined
  EXPECT_EQ(waiting.get().error(), "the NYRO server did not answer");
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 30s);
  EXPECT_TRUE(cloud->stopping());
  EXPECT_EQ(cloud->request("ping").error(), "the NYRO server is not reachable right now");
  cloud->stop();  // a second stop does nothing
  // The end was ours: nothing is said about it.
  EXPECT_EQ(err.text().find("connection ended"), std::string::npos) << err.text();
}

TEST_F(CloudClient, RequestsWithoutAConnectionFailAtOnce) {
  ASSERT_TRUE(server_.command("stop"));
  auto cloud = connect();
  EXPECT_EQ(cloud->request("ping").error(), "the NYRO server is not reachable right now");
}

// Each status is held until the trail has seen it, however slowly the machine runs: the pause
// after the lost connection lasts until the test lets it go, and the server holds its answer to
// the new connection's proof ping, which keeps the client "connecting".
TEST_F(CloudClient, AKilledConnectionGoesOfflineThenConnectingThenOnAgain) {
  PauseGate gate;
  Timings timings = fast();
  timings.sleep = gate.sleeper();
  auto cloud = registered("kim", timings);
  StatusTrail trail(cloud);
  ASSERT_TRUE(server_.command("kill"));
  ASSERT_TRUE(trail.wait_for({"offline"}));
  ASSERT_TRUE(server_.command("hold"));
  gate.open();
  ASSERT_TRUE(server_.wait_line("holding 1", 90s));
  EXPECT_TRUE(trail.wait_for({"offline", "connecting"}));
  ASSERT_TRUE(server_.command("release"));
  EXPECT_TRUE(trail.wait_for({"offline", "connecting", "on"}));
}

TEST_F(CloudClient, ALostConnectionIsRetriedAfterTwoStepsThenFour) {
  Pauses pauses;
  Timings timings = fast();
  timings.sleep = pauses.sleeper();
  auto cloud = connect(timings);
  ASSERT_TRUE(wait_status(*cloud, "signed-out"));
  ASSERT_TRUE(server_.command("stop"));
  EXPECT_EQ(pauses.first(2), (std::vector<long>{2, 4}));
}

TEST_F(CloudClient, AServerStoppedAndStartedOnTheSamePortIsReachedAgain) {
  auto cloud = registered("lee");
  StatusTrail trail(cloud);
  ASSERT_TRUE(server_.command("stop"));
  ASSERT_TRUE(trail.wait_for({"offline"}));
  ASSERT_TRUE(server_.command("start"));
  EXPECT_TRUE(trail.wait_for({"offline", "on"}));
}

// How often `part` stands in `text`.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Waits, for `bound` at most, until `part` stands `n` times in what was written on standard error.
void wait_count(const test::StderrCapture& err, const std::string& part, std::size_t n,
                std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (count_of(err.text(), part) < n && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
}

// A server that is down for an hour of the supervisor's time gets one line when it becomes
// unreachable, none at the retries, one when it is reached again and one when it goes again.
// The supervisor's pauses are counted (a step standing for the real second) instead of passing.
TEST_F(CloudClient, AnUnreachableServerIsToldOnceAndItsReturnOnce) {
  test::StderrCapture err;
  ASSERT_TRUE(server_.command("stop"));
  Pauses pauses;
  Timings timings = fast();
  timings.sleep = pauses.sleeper();
  auto cloud = connect(timings);
  ASSERT_TRUE(pauses.wait_an_hour(60s));
  const std::string unreachable = "[cloud] cannot reach the NYRO server: ";
  const std::string again = "[cloud] reached the NYRO server again\n";
  EXPECT_EQ(count_of(err.text(), unreachable), 1u) << err.text();

  ASSERT_TRUE(server_.command("start"));
  ASSERT_TRUE(wait_status(*cloud, "signed-out"));
  EXPECT_EQ(count_of(err.text(), again), 1u) << err.text();
  EXPECT_EQ(count_of(err.text(), unreachable), 1u) << err.text();

  ASSERT_TRUE(server_.command("stop"));
  wait_count(err, unreachable, 2, 30s);
  EXPECT_EQ(count_of(err.text(), unreachable), 2u) << err.text();
  EXPECT_LT(err.text().find(again), err.text().rfind(unreachable)) << err.text();
}

// A server that answers under another key for an hour of the supervisor's time gets one line
// when its proof first fails (with one for the end of that connection), none at the retries, and
// one when it proves itself again; meanwhile the account tells why it is offline. Failing again
// later is told again. The pauses are counted, as above.
TEST_F(CloudClient, AFailingProofIsToldOnceAndItsReturnOnce) {
  test::StderrCapture err;
  ASSERT_TRUE(server_.command("wrongkey on"));
  Pauses pauses;
  Timings timings = fast();
  timings.sleep = pauses.sleeper();
  auto cloud = connect(timings);
  ASSERT_TRUE(pauses.wait_an_hour(240s));
  const std::string unproven = "[cloud] the server did not prove itself: ";
  const std::string ended = "[cloud] connection ended: ";
  const std::string again = "[cloud] the NYRO server proved itself again\n";
  EXPECT_EQ(count_of(err.text(), unproven), 1u) << err.text();
  EXPECT_EQ(count_of(err.text(), ended), 1u) << err.text();
  EXPECT_EQ(cloud->status(), "offline");
  EXPECT_NE(cloud->json().find(R"("unproven":true)"), std::string::npos) << cloud->json();

  ASSERT_TRUE(server_.command("wrongkey off"));
  ASSERT_TRUE(wait_status(*cloud, "signed-out"));
  EXPECT_EQ(count_of(err.text(), again), 1u) << err.text();
  EXPECT_EQ(count_of(err.text(), unproven), 1u) << err.text();
  EXPECT_EQ(cloud->json().find("unproven"), std::string::npos) << cloud->json();

  ASSERT_TRUE(server_.command("wrongkey on"));
  ASSERT_TRUE(server_.command("kill"));
  wait_count(err, unproven, 2, 60s);
  EXPECT_EQ(count_of(err.text(), unproven), 2u) << err.text();
  EXPECT_LT(err.text().find(again), err.text().rfind(unproven)) << err.text();
}

TEST_F(CloudClient, ResumeAnsweredSignedOutDeletesTheTokenFile) {
  auto cloud = registered("max");
  ASSERT_TRUE(std::filesystem::exists(token_file()));
  ASSERT_TRUE(server_.command("expire"));
  ASSERT_TRUE(server_.command("kill"));
  ASSERT_TRUE(server_.wait_line("request resume"));
  EXPECT_TRUE(wait_status(*cloud, "signed-out"));
  EXPECT_FALSE(std::filesystem::exists(token_file()));
}

TEST_F(CloudClient, ASignInThatNeedsACodeIsHeldUntilTheCodeIsRight) {
  auto first = registered("ann");
  ASSERT_TRUE(first->totp_setup());
  EXPECT_NE(first->json().find(R"("secret":"JBSWY3DPEHPK3PXP")"), std::string::npos);
  EXPECT_EQ(first->totp_confirm("000000").error(), "wrong authenticator code");
  ASSERT_TRUE(first->totp_confirm("123456"));
  EXPECT_EQ(first->view()["totp"], true);

  // A second installation signs in to the same account: the server holds the sign-in for an
  // approval and, with codes switched on, takes a code instead.
  test::TempHome other;
  ::setenv("XDG_DATA_HOME", (other.root() / "data").c_str(), 1);
  auto second = connect();
  ASSERT_TRUE(wait_status(*second, "signed-out"));
  ASSERT_TRUE(second->sign_in(false, "ann", "secret words", "", ""));
  EXPECT_EQ(second->status(), "awaiting");
  std::string state = second->json();
  EXPECT_NE(state.find(R"("waiting":{"approval":true,"code":true})"), std::string::npos);
  EXPECT_EQ(state.find("secret words"), std::string::npos);
  EXPECT_EQ(second->submit_code("999999").error(), "wrong authenticator code");
  ASSERT_TRUE(second->submit_code("123456"));
  EXPECT_EQ(second->status(), "on");
  EXPECT_FALSE(second->waiting_flags());
  EXPECT_EQ(second->view()["user"], "ann");
  EXPECT_EQ(second->submit_code("123456").error(), "sign in first");
}

TEST_F(CloudClient, ARefusedSignInEndsTheHeldSignIn) {
  auto first = registered("eve");
  test::TempHome other;
  ::setenv("XDG_DATA_HOME", (other.root() / "data").c_str(), 1);
  auto second = connect();
  ASSERT_TRUE(wait_status(*second, "signed-out"));
  server_.mark();
  ASSERT_TRUE(second->sign_in(false, "eve", "secret words", "", ""));
  EXPECT_EQ(second->waiting_flags(), std::make_pair(false, true));
  auto held = server_.wait_line("held ");
  ASSERT_TRUE(held);
  ASSERT_TRUE(first->approve(held->substr(5, held->find(' ', 5) - 5), "deny"));
  ASSERT_TRUE(wait_status(*second, "signed-out"));
  EXPECT_EQ(second->error(), "denied");
  EXPECT_FALSE(second->waiting_flags());
  EXPECT_TRUE(second->view().is_null());
}

TEST_F(CloudClient, SignOutWhileTheServerIsDownStillSignsOutHere) {
  auto cloud = registered("ivy");
  ASSERT_TRUE(server_.command("stop"));
  ASSERT_TRUE(wait_status(*cloud, "offline"));
  cloud->sign_out();
  EXPECT_EQ(cloud->status(), "signed-out");
  EXPECT_TRUE(cloud->view().is_null());
  EXPECT_FALSE(std::filesystem::exists(token_file()));
}

}  // namespace
}  // namespace nyro::cloud
