/*
 * Drives the controller's HTTP routes through Routes and route() against a state in a temporary
 * home. It covers exact method and path dispatch, which reads count as page polls, edits to
 * settings and pairings, invite offers, and the refusal of install and update while a stream runs.
 * The host tests use a shell script as the host program: it prints a PIN and logs every line it
 * reads. That lets the commands the routes send be compared byte for byte, and the routes' waits
 * be timed.
 */
#include "ui/router.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "link/invite_code.h"
#include "proto/key_file.h"
#include "proto/now.h"
#include "settings/settings.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "ui/children.h"
#include "ui/host_lines.h"
#include "ui/play_lines.h"
#include "ui/process_slots.h"
#include "ui/updates.h"
#include "update/status.h"

namespace nyro::ui {
namespace {

using nyro::test::eventually;

constexpr std::string_view kJson = "application/json; charset=utf-8";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own temporary home and a new shared state, so settings and key files do not
// leak between tests.
class RouterTest : public ::testing::Test {
 protected:
  test::TempHome home_;
  StateRef state_ = make_state();
};

// Dispatch is exact: method case, a trailing slash, a query string or the wrong method all give
// the plain "not found" reply.
TEST_F(RouterTest, DispatchesExactMethodsAndPaths) {
  const struct {
    std::string method, path;
    std::string status;
    std::string_view type;
  } cases[] = {
      {"GET", "/", "200 OK", "text/html; charset=utf-8"},
      {"GET", "/index.html", "200 OK", "text/html; charset=utf-8"},
      {"GET", "/intro.mp4", "200 OK", "video/mp4"},
      {"GET", "/api/state", "200 OK", kJson},
      {"GET", "/api/state-unused", "200 OK", kJson},
      {"GET", "/api/windows", "200 OK", kJson},
      {"POST", "/api/show", "200 OK", "text/plain"},
      {"POST", "/api/offer_dismiss", "200 OK", kJson},
      {"GET", "/api/state/", "404 Not Found", "text/plain"},
      {"get", "/api/state", "404 Not Found", "text/plain"},
      {"Get", "/", "404 Not Found", "text/plain"},
      {"GET", "/api/state?t=1", "404 Not Found", "text/plain"},
      {"GET", "/API/STATE", "404 Not Found", "text/plain"},
      {"GET", "/api/show", "404 Not Found", "text/plain"},
      {"POST", "/api/state", "404 Not Found", "text/plain"},
      {"POST", "/", "404 Not Found", "text/plain"},
      {"PUT", "/api/settings", "404 Not Found", "text/plain"},
      {"POST", "/api/host/start/", "404 Not Found", "text/plain"},
      {"", "", "404 Not Found", "text/plain"},
  };
  // Counts calls of the show callback; only the one POST /api/show row in the table may trigger
  // it.
  int shown = 0;
  Routes routes(state_, [&] { ++shown; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Reply got = routes(c.method, c.path, "");
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.content_type, c.type);
    if (c.status != "200 OK") {
      EXPECT_EQ(got.body, "not found");
    }
    // Every JSON reply must start as an object or an array.
    if (c.type == kJson) {
      EXPECT_TRUE(got.body.starts_with("{\"") || got.body.starts_with("["));
    }
  }
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(routes("POST", "/api/show", "").body, "ok");
}

TEST_F(RouterTest, OnlyOwnStateReadsCountAsPolls) {
  Routes routes(state_, {});
  // The process clock may still read 0 early in a run; a mark that no stamp can give tells.
  constexpr std::uint64_t kUnstamped = ~std::uint64_t{0};
  // Starting from a value no stamp can give makes any write visible, even one of 0.
  LAST_POLL.store(kUnstamped);
  // Neither the unused state path nor a cross-site read of /api/state may stamp LAST_POLL; only
  // the page's own read does, with a time no later than now.
  routes("GET", "/api/state-unused", "");
  EXPECT_EQ(LAST_POLL.load(), kUnstamped);
  routes("GET", "/api/state", "", /*cross_site=*/true);
  EXPECT_EQ(LAST_POLL.load(), kUnstamped);
  routes("GET", "/api/state", "");
  EXPECT_LE(LAST_POLL.load(), proto::now_us());
}

TEST_F(RouterTest, SettingsKeepAcceptedValuesOnly) {
  // "zzzzzz" is not taken as an accent, so the stored accent reads c9f02e. "+" decodes to a blank
  // in "Box 1", and the unknown key "bogus" is dropped.
  Reply got = route(state_, "POST", "/api/settings", "lang=en&accent=zzzzzz&name=Box+1&bogus=1");
  EXPECT_NE(got.body.find("\"lang\":\"en\""), std::string::npos) << got.body;
  const auto stored = settings::Settings::load();
  EXPECT_EQ(stored.get("lang"), "en");
  EXPECT_EQ(stored.get("name"), "Box 1");
  EXPECT_EQ(stored.get("accent"), "c9f02e");
}

TEST_F(RouterTest, UnpairRemovesANumberedIdAndLeavesTheFileOtherwise) {
  proto::KeyMap keys;
  keys[5] = crypto::Key{};
  keys[7] = crypto::Key{};
  ASSERT_TRUE(proto::save_keys("paired.txt", keys));
  const std::string before = home_.read("paired.txt");
  // Ids that are not numbers, are negative, are empty or are missing must leave the file byte for
  // byte as it was.
  for (const char* body : {"id=abc", "id=-5", "id=", "other=5"}) {
    route(state_, "POST", "/api/unpair", body);
    EXPECT_EQ(home_.read("paired.txt"), before) << body;
  }
  // "%2B5" decodes to "+5", which is read as id 5, leaving only 7.
  route(state_, "POST", "/api/unpair", "id=%2B5");
  auto left = proto::load_keys("paired.txt");
  EXPECT_EQ(left.size(), 1u);
  EXPECT_EQ(left.count(7), 1u);
}

TEST_F(RouterTest, OfferShowsACodeAgainAfterDismissal) {
  const std::string code = link::new_code();
  route(state_, "POST", "/api/offer", "code=" + code);
  const std::string shown = link::pretty_code(code);
  {
    std::lock_guard lock(state_->mutex);
    EXPECT_EQ(state_->state.offer, shown);
  }
  Reply dismissed = route(state_, "POST", "/api/offer_dismiss", "");
  EXPECT_NE(dismissed.body.find("\"offer\":\"\""), std::string::npos);
  // /api/offer forgets the code's earlier offer, so the same code is shown again after the
  // dismissal.
  Reply again = route(state_, "POST", "/api/offer", "code=" + code);
  EXPECT_NE(again.body.find("\"offer\":\"" + shown + "\""), std::string::npos) << again.body;
}

TEST_F(RouterTest, LaterActionsAnswerWithTheirOwnErrorForms) {
  Reply cloud = route(state_, "POST", "/api/cloud", "action=login");
  EXPECT_EQ(cloud.content_type, kJson);
  EXPECT_TRUE(cloud.body.starts_with("{\"error\":\"NYRO accounts are not set up\",\"state\":{"))
      << cloud.body;
}

// Installing and updating restart the controller: while the state shows a stream (the host with
// a player, or the player running) both are refused with a reason the interface explains, and
// nothing is installed or downloaded.
TEST_F(RouterTest, InstallAndUpdateWaitForTheStreamToEnd) {
  // An install let through fails on a file in its way instead of handing over to the copy.
  const std::filesystem::path data = home_.root() / "data";
  // A plain file named NYRO under the data directory makes an install that is let through fail
  // with "Not a directory". XDG_DATA_HOME points there and is put back at the end of the test.
  std::filesystem::create_directories(data);
  std::ofstream(data / "NYRO") << "in the way\n";
  const char* was = std::getenv("XDG_DATA_HOME");
  const std::string saved = was ? was : "";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);

  const std::string refused =
      R"({"installed":false,"error":")" + std::string(kStreamRunning) + R"("})";
  const std::string tried = R"({"installed":false,"error":"Not a directory"})";
  struct Case {
    const char* name;
    std::vector<std::string> host_lines, play_lines;
    bool host_running, play_running, refused;
  };
  // A host that only has a join request is not streaming, so the request is not refused. A guest,
  // or a player that is running but not yet connected, is enough to refuse.
  const Case cases[] = {
      {"nothing runs", {}, {}, false, false, false},
      {"sharing with a player asking to join",
       {"@request token=5 ip=10.0.0.9 net=0 name=Omar"},
       {},
       true,
       false,
       false},
      {"sharing to a player", {"@guest token=1 ip=10.0.0.2 name=Sara"}, {}, true, false, true},
      {"the player connecting", {}, {}, false, true, true},
      {"the player playing", {}, {"@connected w=1920 h=1080 fps=60"}, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_ = make_state();
    {
      std::lock_guard lock(state_->mutex);
      state_->state.host.running = c.host_running;
      state_->state.play.running = c.play_running;
      for (const auto& line : c.host_lines) on_host_line(state_->state, line);
      for (const auto& line : c.play_lines) on_play_line(state_->state, line);
    }
    // Each case starts from an empty update status, so the state checked after /api/update comes
    // from this case alone.
    update::STATUS.set_state("", 0.0f);
    EXPECT_EQ(route(state_, "POST", "/api/install", "").body, c.refused ? refused : tried);
    // A refused update leaves the status "error:" followed by the stream-running text. Otherwise
    // the status stays empty in this setup.
    const Reply updated = route(state_, "POST", "/api/update", "");
    const std::string error = c.refused ? "error:" + std::string(kStreamRunning) : "";
    EXPECT_EQ(update::STATUS.get().state, error);
    EXPECT_NE(updated.body.find("\"state\":\"" + error + "\""), std::string::npos) << updated.body;
    // The refusal shows while the stream runs, and goes once it ended: it is no longer true.
    EXPECT_NE(route(state_, "GET", "/api/state", "").body.find("\"state\":\"" + error + "\""),
              std::string::npos);
    {
      std::lock_guard lock(state_->mutex);
      // Removing the guests and stopping the player ends the stream. The next /api/state read must
      // then show an empty update state and also clear the stored status.
      state_->state.host.guests.clear();
      state_->state.play.running = false;
    }
    EXPECT_NE(route(state_, "GET", "/api/state", "").body.find(R"("state":"")"), std::string::npos);
    EXPECT_EQ(update::STATUS.get().state, "");
  }
  // Another failure stays, stream or not, until the next try.
  update::STATUS.set_state("error:signature does not match", 0.0f);
  (void)route(state_, "GET", "/api/state", "");
  EXPECT_EQ(update::STATUS.get().state, "error:signature does not match");
  update::STATUS.set_state("", 0.0f);
  if (was) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST(RememberShare, TellsTheHostOnlyANameTheSettingsAccepted) {
  // A 130-character title is used to show titles are cut to their first 120 characters.
  const std::string long_title(130, 't');
  const struct {
    std::string exe, title;
    std::string sent, stored_title;
  } cases[] = {
      {"game.exe", "Game", "game.exe", "Game"},
      {"  game  ", "Game", "game", "Game"},
      {"evil\nlink new", "Game", "", "Game"},
      {"evil\rkick 1", "Game", "", "Game"},
      {"a/b", "Game", "", "Game"},
      {std::string(101, 'x'), "Game", "", "Game"},
      {"game", long_title, "game", long_title.substr(0, 120)},
      {"game", "tab\there", "game", ""},
      {"", "", "", ""},
  };
  // Each case starts from stored "old" and "Old": a refused name replaces the exe with an empty
  // value, not the old one, while a valid title is still stored. A title with a tab is stored
  // empty.
  for (const auto& c : cases) {
    settings::Settings settings;
    ASSERT_TRUE(settings.set("share_exe", "old") && settings.set("share_title", "Old"));
    EXPECT_EQ(remember_share(settings, c.exe, c.title), c.sent) << c.exe;
    EXPECT_EQ(settings.get("share_exe"), c.sent);
    EXPECT_EQ(settings.get("share_title"), c.stored_title);
  }
}

// A stand-in host: prints its PIN, then writes every command line it gets to a file.
class RouterWithHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = home_.root() / "fake-host";
    log_ = home_.root() / "commands.txt";
    // The script prints a PIN line for the state to pick up, then appends every line it reads on
    // standard input to the log, one per line.
    std::ofstream(program_) << "#!/bin/sh\n"
                               "echo '@host pin=424242 name=x ip=y'\n"
                               "while IFS= read -r line; do printf '%s\\n' \"$line\" >> '"
                            << log_.string() << "'; done\n";
    ::chmod(program_.c_str(), 0755);
    // The state is built with this script as the host program, so starting the host runs it.
    state_ = make_state(program_);
  }
  // Stopping the host here keeps the script from outliving the test and writing to the log later.
  void TearDown() override { stop_child(state_, Kind::Host); }

  std::string commands() const { return read_text(log_); }
  bool running() {
    std::lock_guard lock(state_->mutex);
    return state_->state.host.running;
  }

  test::TempHome home_;
  std::filesystem::path program_, log_;
  StateRef state_;
};

TEST_F(RouterWithHostTest, GuestLinkAndShareCommandsReachTheHostVerbatim) {
  Reply started = route(state_, "POST", "/api/host/start", "");
  EXPECT_NE(started.body.find("\"running\":true"), std::string::npos) << started.body;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(state_->mutex);
    return state_->state.host.pin == "424242";
  }));
  // The generation changes when a new host process is started, so an equal value after the second
  // start shows no restart.
  const std::uint64_t generation = [&] {
    std::lock_guard lock(state_->mutex);
    return state_->state.host.generation;
  }();
  // A second start while the host runs changes nothing.
  route(state_, "POST", "/api/host/start", "");
  {
    std::lock_guard lock(state_->mutex);
    EXPECT_EQ(state_->state.host.generation, generation);
  }

  // Anything but on=1 is sent as 0. A token that is not a number, is empty or is missing, or an
  // unknown action, must send nothing, as must "action=what" on /api/link.
  const char* bodies[] = {
      "token=12&action=accept",     "token=12&action=deny",
      "token=12&action=kick",       "token=12&action=kbm&on=1",
      "token=12&action=kbm&on=yes", "token=1a&action=kick",
      "token=&action=kick",         "action=kick",
      "token=12&action=dance",
  };
  for (const char* body : bodies) route(state_, "POST", "/api/guest", body);
  route(state_, "POST", "/api/link", "action=on");
  route(state_, "POST", "/api/link", "action=off");
  route(state_, "POST", "/api/link", "action=what");
  settings::Settings before = settings::Settings::load();
  ASSERT_TRUE(before.set("share_exe", "game.exe") && before.set("share_title", "Game"));
  ASSERT_TRUE(before.save());
  // The body names no program, so the stored game.exe and Game are replaced by empty values. The
  // command then carries an empty name after "share 0 ".
  route(state_, "POST", "/api/share", "hwnd=0");

  const std::string expected =
      "accept 12\ndeny 12\nkick 12\nkbm 12 1\nkbm 12 0\nlink new\nlink off\nshare 0 \n";
  // The script writes the log on its own schedule, so the comparison is retried until it matches.
  EXPECT_TRUE(eventually([&] { return commands() == expected; })) << commands();
  const auto after = settings::Settings::load();
  EXPECT_EQ(after.get("share_exe"), "");
  EXPECT_EQ(after.get("share_title"), "");
}

TEST_F(RouterWithHostTest, NewPinRestartsOnlyARunningHost) {
  // On a stopped host a new PIN must not start it.
  route(state_, "POST", "/api/pin/new", "");
  EXPECT_FALSE(running());
  route(state_, "POST", "/api/host/start", "");
  ASSERT_TRUE(running());
  const auto generation = [&] {
    std::lock_guard lock(state_->mutex);
    return state_->state.host.generation;
  };
  const std::uint64_t first = generation();
  // On a running host the new PIN restarts it, shown by a higher generation and a running host in
  // the reply.
  Reply renewed = route(state_, "POST", "/api/pin/new", "");
  EXPECT_TRUE(running());
  EXPECT_GT(generation(), first);
  EXPECT_NE(renewed.body.find("\"host\":{\"running\":true"), std::string::npos) << renewed.body;
  // The new host prints its PIN when it gets to it, which may be after the route's wait.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(state_->mutex);
    return state_->state.host.pin == "424242";
  }));
  route(state_, "POST", "/api/host/stop", "");
  EXPECT_FALSE(running());
}

// The waits that give a child time to act: a link on a stopped host starts it and waits for it
// before the command; a guest command that is refused is not waited for.
TEST_F(RouterWithHostTest, RoutesWaitOnlyWhenTheyGaveTheHostSomethingToDo) {
  using std::chrono::milliseconds;
  const struct {
    const char* path;
    const char* body;
    bool at_least;  // else at most
    milliseconds bound;
  } cases[] = {
      {"/api/link", "action=new", true, milliseconds(550)},
      {"/api/guest", "token=1a&action=kick", false, milliseconds(150)},
      {"/api/guest", "token=&action=kick", false, milliseconds(150)},
  };
  for (const auto& c : cases) {
    // Each case starts with the host stopped, so the link case has to start it and wait for it.
    stop_child(state_, Kind::Host);
    const auto start = std::chrono::steady_clock::now();
    Reply answer = route(state_, "POST", c.path, c.body);
    const auto took = std::chrono::steady_clock::now() - start;
    // The link must take at least 550 ms, since it starts and waits for the host. The refused
    // guest commands must answer within 150 ms.
    if (c.at_least) {
      EXPECT_GE(took, c.bound) << c.path << " " << c.body;
      EXPECT_NE(answer.body.find("\"host\":{\"running\":true"), std::string::npos) << answer.body;
    } else {
      EXPECT_LT(took, c.bound) << c.path << " " << c.body;
    }
  }
}

}  // namespace
}  // namespace nyro::ui
