// The real `nyro account` against the test account server, with a configuration folder (and a
// data folder) per device.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "cloud/cloud.h"
#include "cloud/server/account_server.h"
#include "proto/hex.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace nyro::cloud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::AccountServer;
using test::ProcessResult;

// One installation: its configuration folder and the user's data folder beside it.
struct Device {
  fs::path config;
  fs::path data;

  std::vector<std::string> env() const {
    return {"NYRO_HOME=" + config.string(), "XDG_DATA_HOME=" + data.string(),
            "HOME=" + data.parent_path().string()};
  }
  ProcessResult run(std::vector<std::string> words, const std::string& input = {}) const {
    words.insert(words.begin(), {NYRO_BINARY, "account"});
    return test::run_process(words, env(), input);
  }
  fs::path token_file() const { return config / "cloud_session.bin"; }
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The arguments of this program's child processes that run now, each as its words joined by
// spaces, as any local user can read them.
std::vector<std::string> children_arguments() {
  std::vector<std::string> out;
  const std::string parent = "PPid:\t" + std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    bool child = false;
    for (std::string line; std::getline(status, line);) child = child || line == parent;
    if (!child) continue;
    std::string words = read_all(entry.path() / "cmdline");
    std::replace(words.begin(), words.end(), '\0', ' ');
    out.push_back(words);
  }
  return out;
}

class AccountCommand : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()); }

  Device device(const std::string& name) {
    Device d{root_.root() / name / "config", root_.root() / name / "data"};
    fs::create_directories(d.config);
    std::ofstream(d.config / "settings.txt")
        << "cloud_server=" << server_.address() << "\ncloud_key=" << server_.public_key()
        << "\nname=" << name << "\n";
    return d;
  }
  // The printed view: everything after the "server:" and "sign-in:" lines.
  static Json view_of(const std::string& out) {
    std::size_t start = out.find("\n{");
    if (start == std::string::npos) return nullptr;
    return Json::parse(out.substr(start + 1), nullptr, false);
  }

  test::TempHome root_;
  AccountServer server_;
};

// No word or an unknown one lists the sub-commands without waiting for the server, here one
// that never answers (nothing listens on its port).
TEST_F(AccountCommand, NoWordOrAnUnknownWordListsTheSubCommandsAtOnce) {
  Device pc = device("PC-A");
  std::ofstream(pc.config / "settings.txt", std::ios::app) << "cloud_server=127.0.0.1:9\n";
  const std::string usage =
      "  nyro account login <user> [password] [recovery code or -] [authenticator code or -]\n"
      "  nyro account register <user> [password] [recovery code or -] [authenticator code or -]\n"
      "  nyro account logout\n"
      "  nyro account state\n"
      "  nyro account approve <approval id> once|always|deny\n"
      "  nyro account add <user>\n"
      "  nyro account accept <user>\n"
      "  nyro account remove <user>\n"
      "  nyro account connect <user> <device id> [play options]\n";
  for (std::string word : {"", "frobnicate", "Login"}) {
    std::vector<std::string> words;
    if (!word.empty()) words.push_back(word);
    ProcessResult r = pc.run(words);
    EXPECT_EQ(r.exit_code, 1) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, "NYRO: unknown account command \"" + word + "\"\n\n" + usage) << word;
  }
}

TEST_F(AccountCommand, NoServerSettingsIsReportedFirst) {
  Device pc = device("PC-A");
  std::ofstream(pc.config / "settings.txt") << "cloud_key=\n";
  // A sign-in without its password does not ask for one first.
  for (std::vector<std::string> words : {std::vector<std::string>{"state"}, {"login", "someone"}}) {
    ProcessResult r = pc.run(words);
    EXPECT_EQ(r.exit_code, 1) << words[0];
    EXPECT_EQ(r.out, "") << words[0];
    EXPECT_EQ(r.err, "NYRO: set cloud_server and cloud_key in the settings first\n") << words[0];
  }
}

TEST_F(AccountCommand, OnATerminalThePasswordIsAskedForWithoutEcho) {
  Device pc = device("PC-A");
  int terminal = -1;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (const auto& e : pc.env()) putenv(const_cast<char*>(strdup(e.c_str())));
    execl(NYRO_BINARY, NYRO_BINARY, "account", "register", "tty", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  auto read_until = [&](const std::string& part) {
    auto end = std::chrono::steady_clock::now() + 60s;
    while (seen.find(part) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd pfd{terminal, POLLIN, 0};
      if (poll(&pfd, 1, 1000) <= 0) continue;
      char buf[4096];
      ssize_t n = read(terminal, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen.find(part) != std::string::npos;
  };
  ASSERT_TRUE(read_until("password: ")) << seen;
  const std::string typed = "typed-secret\n";
  ASSERT_EQ(write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  EXPECT_TRUE(read_until("sign-in: on")) << seen;
  EXPECT_TRUE(read_until("\n}")) << seen;
  read_until("the end of the output");  // drains the terminal until the command has exited
  EXPECT_EQ(seen.find("typed-secret"), std::string::npos) << seen;
  int status = 0;
  waitpid(pid, &status, 0);
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << seen;
  // The password typed is the account's.
  EXPECT_EQ(pc.run({"login", "tty", "typed-secret"}).exit_code, 0);
}

TEST_F(AccountCommand, ALoneDashIsAPasswordButAnEmptyRecoveryOrCode) {
  Device pc = device("PC-A");
  ProcessResult reg = pc.run({"register", "dash", "-"});
  ASSERT_EQ(reg.exit_code, 0) << reg.err;
  // Signing in again from the same (trusted) device: a wrong password or a recovery code of
  // "-" would be refused.
  ProcessResult login = pc.run({"login", "dash", "-", "-", "-"});
  ASSERT_EQ(login.exit_code, 0) << login.err;
  EXPECT_TRUE(login.out.rfind("server: on\nsign-in: on\n", 0) == 0) << login.out;
  ProcessResult wrong = pc.run({"login", "dash", "not-the-password"});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.err, "NYRO: wrong username or password\n");
}

TEST_F(AccountCommand, TwoDevicesRegisterApproveBefriendConnectAndSignOut) {
  Device a = device("PC-A");
  Device b = device("PC-B");
  Device c = device("PC-C");

  // Registering reads the password from standard input when it is not on the command line.
  ProcessResult reg = a.run({"register", "alice"}, "first pass\n");
  ASSERT_EQ(reg.exit_code, 0) << reg.err;
  std::smatch code;
  ASSERT_TRUE(std::regex_search(reg.out, code,
                                std::regex("^server: signed-out\nsign-in: on \\(recovery code "
                                           "([0-9A-F]+)\\)\n")))
      << reg.out;
  Json view = view_of(reg.out);
  EXPECT_EQ(view["user"], "alice");
  EXPECT_NE(reg.out.find("\n  \"devices\": ["), std::string::npos);  // two spaces a level

  // The stored token: sealed, resumed by a new process, useless anywhere else.
  auto session = server_.wait_line("session alice ");
  ASSERT_TRUE(session);
  std::string token = session->substr(std::string("session alice ").size());
  ASSERT_TRUE(fs::exists(a.token_file()));
  EXPECT_EQ(fs::status(a.token_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_all(a.token_file()).find(token), std::string::npos);
  ProcessResult state = a.run({"state"});
  EXPECT_TRUE(state.out.rfind("server: on\n", 0) == 0) << state.out << state.err;
  fs::copy_file(a.token_file(), c.token_file());
  ProcessResult copied = c.run({"state"});
  EXPECT_EQ(copied.out, "server: signed-out\nnull\n") << copied.err;
  EXPECT_TRUE(fs::exists(c.token_file()));  // a token that does not open is left alone
  fs::remove(c.token_file());

  // A second device's sign-in waits until the first lets it in.
  server_.mark();
  auto login = std::async(std::launch::async, [&] {
    return b.run({"login", "alice", "first pass"});
  });
  auto held = server_.wait_line("held ");
  ASSERT_TRUE(held);
  std::string approval = held->substr(5, held->find(' ', 5) - 5);
  EXPECT_EQ(login.wait_for(0s), std::future_status::timeout);
  // While it waits, the process list shows the user but not the password.
  const auto running = children_arguments();
  EXPECT_TRUE(std::any_of(running.begin(), running.end(), [](const std::string& words) {
    return words.find(" account login alice xxxxxxxxxx") != std::string::npos;
  })) << testing::PrintToString(running);
  for (const auto& words : running) EXPECT_EQ(words.find("first pass"), std::string::npos);
  ProcessResult approve = a.run({"approve", approval, "once"});
  ASSERT_EQ(approve.exit_code, 0) << approve.err;
  ProcessResult second = login.get();
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(second.out.rfind("server: signed-out\nsign-in: on\n", 0) == 0) << second.out;
  EXPECT_EQ(view_of(second.out)["user"], "alice");

  // Friends: an asking and an accepting, seen in both views.
  ASSERT_EQ(c.run({"register", "bob", "bob pass"}).exit_code, 0);
  ProcessResult add = c.run({"add", "alice"});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  EXPECT_EQ(view_of(add.out)["outgoing"], Json::array({"alice"}));
  ProcessResult incoming = a.run({"state"});
  EXPECT_EQ(view_of(incoming.out)["incoming"], Json::array({"bob"}));
  ProcessResult accept = a.run({"accept", "bob"});
  ASSERT_EQ(accept.exit_code, 0) << accept.err;
  EXPECT_EQ(view_of(accept.out)["friends"][0]["user"], "bob");
  EXPECT_EQ(view_of(c.run({"state"}).out)["friends"][0]["user"], "alice");

  // Connect: alice's PC is online (an account client in this process, resumed from its stored
  // token) and gets the incoming event; bob's command starts the player towards the relay.
  ::setenv("NYRO_HOME", a.config.c_str(), 1);
  ::setenv("XDG_DATA_HOME", a.data.c_str(), 1);
  auto events = std::make_shared<Channel<Json>>();
  auto key = proto::from_hex(server_.public_key());
  auto online = launch(server_.address(), *key, [events](const Json& e) { events->send(e); });
  for (int i = 0; i < 3000 && online->status() != "on"; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(online->status(), "on");
  ProcessResult connect = c.run({"connect", "alice", "", "--mic"});
  EXPECT_TRUE(connect.out.rfind("server: on\nConnecting to PC-A...\n", 0) == 0) << connect.out;
  auto event = events->recv_for(30s);
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["ev"], "incoming");
  EXPECT_EQ((*event)["from"], "bob");
  EXPECT_EQ((*event)["relay"], "127.0.0.1:47820");
  EXPECT_TRUE(std::regex_match((*event)["room"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match((*event)["secret"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  // The player took the link and the option (it runs in this same process and says no more
  // than this yet).
  EXPECT_EQ(connect.err.find("unknown option"), std::string::npos) << connect.err;

  // Signing out prints the empty view and removes the stored token.
  ProcessResult logout = b.run({"logout"});
  EXPECT_EQ(logout.exit_code, 0);
  EXPECT_TRUE(logout.out.rfind("server: on\n", 0) == 0) << logout.out;
  EXPECT_TRUE(logout.out.size() > 5 && logout.out.substr(logout.out.size() - 5) == "null\n");
  EXPECT_FALSE(fs::exists(b.token_file()));
}

}  // namespace
}  // namespace nyro::cloud
