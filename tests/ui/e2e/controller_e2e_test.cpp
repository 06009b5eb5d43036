// The control centre as a person's programs meet it: the real executable serving on the fixed
// port, reached with curl, a second start, the word `open`, and a program of another user.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "link/invite_code.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "ui/e2e/controller_support.h"

namespace nyro::test {
namespace {

// The folders the controller writes besides its configuration (URL scheme, autostart entry)
// point into the test's temporary folder. Without `display` the controller sees no X display
// (the suite runs on a virtual one, which a host child needs).
std::vector<std::string> environment(const TempHome& home, bool display = false) {
  const char* shown = display ? std::getenv("DISPLAY") : nullptr;
  return {"HOME=" + home.root().string(), "XDG_CONFIG_HOME=" + (home.root() / "xdg").string(),
          "XDG_DATA_HOME=" + (home.root() / "data").string(),
          std::string("DISPLAY=") + (shown ? shown : ""), "WAYLAND_DISPLAY="};
}

// A running `nyro serve`, ended with SIGKILL like any killed controller.
class Controller {
 public:
  explicit Controller(const TempHome& home)
      : child_(spawn_piped({NYRO_BINARY, "serve"}, environment(home))) {
    close(child_.in);
    banner_ = read_until(child_.out, "\n");
  }
  ~Controller() {
    kill(child_.pid, SIGKILL);
    waitpid(child_.pid, nullptr, 0);
    close(child_.out);
    close(child_.err);
  }
  const std::string& banner() const { return banner_; }

 private:
  PipedChild child_;
  std::string banner_;
};

ProcessResult curl(const std::vector<std::string>& args, const std::string& prefix_command = "") {
  std::vector<std::string> argv;
  if (!prefix_command.empty()) {
    argv = {"setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups"};
  }
  argv.insert(argv.end(), {"curl", "-s", "--max-time", "30"});
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

// The status code curl saw for a request.
std::string status_of(const std::vector<std::string>& args, bool as_nobody = false) {
  std::vector<std::string> all = {"-o", "/dev/null", "-w", "%{http_code}"};
  all.insert(all.end(), args.begin(), args.end());
  return curl(all, as_nobody ? "nobody" : "").out;
}

std::string post(const std::string& path, const std::string& body) {
  return curl({"--data-binary", body, kBase + path}).out;
}

// A python3 program run as nobody, its stdin a pipe: closing it ends the program.
PipedChild as_nobody(const std::string& script) {
  return spawn_piped({"setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups",
                      "/usr/bin/python3", "-c", script},
                     {});
}

class ControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempHome();
    controller_ = new Controller(*home_);
  }
  static void TearDownTestSuite() {
    delete controller_;
    delete home_;
  }
  static TempHome* home_;
  static Controller* controller_;
};
TempHome* ControllerTest::home_ = nullptr;
Controller* ControllerTest::controller_ = nullptr;

TEST_F(ControllerTest, ServePrintsTheInterfaceAddress) {
  EXPECT_EQ(controller_->banner(), "NYRO interface: http://127.0.0.1:47811/\n");
}

TEST_F(ControllerTest, RefusesWhatTheChecksForbid) {
  const std::string body4096(4096, 'a'), body4097(4097, 'a');
  const std::string big_header = "X-Big: " + std::string(9 * 1024, 'v');
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string status;
    bool as_nobody = false;
  } cases[] = {
      {"own request", {kBase + "/api/state"}, "200"},
      {"no Host", {"-H", "Host:", kBase + "/api/state"}, "403"},
      {"Host without port", {"-H", "Host: 127.0.0.1", kBase + "/api/state"}, "403"},
      {"Host by name", {"-H", "Host: localhost:47811", kBase + "/api/state"}, "403"},
      {"foreign Origin GET", {"-H", "Origin: http://evil.example", kBase + "/api/state"}, "200"},
      {"foreign Origin POST",
       {"-H", "Origin: http://evil.example", "-d", "", kBase + "/api/offer_dismiss"},
       "403"},
      {"own Origin POST",
       {"-H", "Origin: http://127.0.0.1:47811", "-d", "", kBase + "/api/offer_dismiss"},
       "200"},
      {"4096-byte body", {"--data-binary", body4096, kBase + "/api/offer_dismiss"}, "200"},
      {"4097-byte body", {"--data-binary", body4097, kBase + "/api/offer_dismiss"}, "403"},
      {"9 KiB header line", {"-H", big_header, kBase + "/api/state"}, "403"},
      {"trailing slash", {kBase + "/api/state/"}, "404"},
  };
  bool skipped = false;
  for (const auto& c : cases) {
    if (c.as_nobody && geteuid() != 0) {
      skipped = true;  // only root can act as another user
      continue;
    }
    EXPECT_EQ(status_of(c.args, c.as_nobody), c.status) << c.what;
  }
  if (skipped) GTEST_SKIP() << "the rows of another user need root";
}

// Another user's request is refused at once: told 403 when its request came in time to be read
// away, else its connection is simply closed. It is never served.
TEST_F(ControllerTest, AnotherUsersRequestIsNeverServed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  for (int i = 0; i < 5; ++i) {
    const std::string status = status_of({kBase + "/api/state"}, true);
    EXPECT_TRUE(status == "403" || status == "000") << status;
  }
}

// While another user opens connection after connection (thousands, each left open a while),
// every poll of the owner is answered.
TEST_F(ControllerTest, AFloodOfAnotherUsersConnectionsDoesNotLockTheOwnerOut) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  const std::string script =
      "import collections, select, socket, sys\n"
      "held, count, done = collections.deque(), 0, False\n"
      "while not done or count < 3000:\n"
      "    try:\n"
      "        c = socket.create_connection(('127.0.0.1', 47811))\n"
      "        c.send(b'GET /api/state HTTP/1.1\\r\\nHost: 127.0.0.1:47811\\r\\n\\r\\n')\n"
      "        held.append(c)\n"
      "        count += 1\n"
      "    except OSError:\n"
      "        pass\n"
      "    if len(held) > 200:\n"
      "        held.popleft().close()\n"
      "    if count == 200:\n"
      "        print('ready', flush=True)\n"
      "    if not done and select.select([sys.stdin], [], [], 0)[0]:\n"
      "        done = True\n"
      "print(count, flush=True)\n";
  PipedChild flood = as_nobody(script);
  ASSERT_EQ(read_until(flood.out, "\n"), "ready\n");
  int answered = 0;
  std::string statuses;
  for (int i = 0; i < 20; ++i) {
    const std::string status = status_of({kBase + "/api/state"});
    answered += status == "200";
    statuses += status + " ";
  }
  close(flood.in);
  const std::string count = read_until(flood.out, "\n");
  waitpid(flood.pid, nullptr, 0);
  close(flood.out);
  close(flood.err);
  EXPECT_EQ(answered, 20) << statuses;
  EXPECT_GE(std::atoi(count.c_str()), 3000) << count;
}

// Connections of the owner's own programs that send a header line every 4 s, each within the
// time-out of one read, fill every slot; they are cut off when the request's time is up, and a
// poll tried meanwhile gets its answer within that time.
TEST_F(ControllerTest, SlowRequestsAreDroppedAtTheirDeadline) {
  const std::string script =
      "import select, socket, sys, time\n"
      "conns = []\n"
      "for _ in range(70):\n"
      "    c = socket.create_connection(('127.0.0.1', 47811))\n"
      "    c.send(b'GET /api/state HTTP/1.1\\r\\n')\n"
      "    conns.append(c)\n"
      "start = time.monotonic()\n"
      "print('ready', flush=True)\n"
      "open_ = set(conns)\n"
      "last = start\n"
      "while open_ and time.monotonic() - start < 60:\n"
      "    for c in select.select(list(open_), [], [], 0.2)[0]:\n"
      "        try:\n"
      "            data = c.recv(4096)\n"
      "        except OSError:\n"
      "            data = b''\n"
      "        if not data:\n"
      "            open_.discard(c)\n"
      "    if time.monotonic() - last >= 4:\n"
      "        last = time.monotonic()\n"
      "        for c in list(open_):\n"
      "            try:\n"
      "                c.send(b'X-Slow: 1\\r\\n')\n"
      "            except OSError:\n"
      "                open_.discard(c)\n"
      "print(len(open_), round(time.monotonic() - start), flush=True)\n";
  PipedChild slow = spawn_piped({"/usr/bin/python3", "-c", script}, {});
  ASSERT_EQ(read_until(slow.out, "\n"), "ready\n");
  const auto start = std::chrono::steady_clock::now();
  std::string status;
  while (status != "200" && std::chrono::steady_clock::now() - start < std::chrono::seconds(40)) {
    status = status_of({kBase + "/api/state"});
  }
  const auto polled = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, "200");
  // Within the deadline of 10 s and the time a busy machine may add.
  EXPECT_LT(polled, std::chrono::seconds(25));
  // All 70 were closed by the server, well before their own minute was up.
  std::string result = read_until(slow.out, "\n");
  while (!result.empty() && result.back() != '\n') result += read_until(slow.out, "\n");
  int left = -1, seconds = -1;
  std::sscanf(result.c_str(), "%d %d", &left, &seconds);
  EXPECT_EQ(left, 0) << result;
  EXPECT_LT(seconds, 40) << result;
  close(slow.in);
  waitpid(slow.pid, nullptr, 0);
  close(slow.out);
  close(slow.err);
}

TEST_F(ControllerTest, IdleConnectionsOfAnotherUserDoNotLockTheOwnerOut) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  // Every slot taken by a connection that sends a byte now and then, until stdin closes.
  const std::string script =
      "import select, socket, sys, time\n"
      "conns = []\n"
      "for _ in range(64):\n"
      "    c = socket.create_connection(('127.0.0.1', 47811))\n"
      "    conns.append(c)\n"
      "print('ready', flush=True)\n"
      "while not select.select([sys.stdin], [], [], 1)[0]:\n"
      "    for c in conns:\n"
      "        try:\n"
      "            c.send(b'G')\n"
      "        except OSError:\n"
      "            pass\n";
  PipedChild holder = as_nobody(script);
  ASSERT_EQ(read_until(holder.out, "\n"), "ready\n");
  // The refused connections let go of their slots soon; tried again until then.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string status;
  while (status != "200" && std::chrono::steady_clock::now() < end) {
    status = status_of({kBase + "/api/state"});
  }
  EXPECT_EQ(status, "200");
  close(holder.in);
  waitpid(holder.pid, nullptr, 0);
  close(holder.out);
  close(holder.err);
}

TEST_F(ControllerTest, StateJsonParsesWithEveryKey) {
  const std::string check =
      "import json, sys\n"
      "d = json.load(sys.stdin)\n"
      "want = {'': ['self','host','play','hosts','settings','paired','cloud','offer','update',"
      "'installed'], 'self': ['name','ip','port'], 'host': ['running','pin','client','w','h',"
      "'fps','encoder','out_fps','mbps','error','elapsed','guests','requests','target','link',"
      "'link_state','link_edge'], 'play': ['running','connected','target','w','h','fps',"
      "'now_fps','mbps','latency','decode','net','lost','need_pin','waiting','error','elapsed']}\n"
      "for part, keys in want.items():\n"
      "    obj = d[part] if part else d\n"
      "    assert list(obj.keys()) == keys, (part, list(obj.keys()))\n"
      "assert d['host']['running'] is False and d['play']['running'] is False\n"
      "print('ok')\n";
  const std::string json = get("/api/state");
  ProcessResult parsed = run_process({"python3", "-c", check}, {}, json);
  EXPECT_EQ(parsed.out, "ok\n") << parsed.err << json;
  ProcessResult windows = run_process(
      {"python3", "-c", "import json,sys; assert isinstance(json.load(sys.stdin), list)"}, {},
      get("/api/windows"));
  EXPECT_EQ(windows.exit_code, 0) << windows.err;
}

TEST_F(ControllerTest, DiscoveryInAnEmptyNetworkFindsNoHost) {
  const std::string reply = post("/api/discover", "");
  EXPECT_NE(reply.find("\"hosts\":[]"), std::string::npos) << reply;
}

TEST_F(ControllerTest, SettingsRoundTripIntoTheSettingsFile) {
  const std::string reply = post("/api/settings", "name=Box+One&lang=en&accent=nothex");
  EXPECT_NE(reply.find("\"name\":\"Box One\""), std::string::npos) << reply;
  const std::string file = home_->read("settings.txt");
  EXPECT_NE(file.find("\nname=Box One\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\nlang=en\n"), std::string::npos) << file;
  EXPECT_TRUE(file.starts_with("accent=c9f02e\n")) << file;
}

TEST_F(ControllerTest, RunAtLoginWritesAValidAutostartEntryAndRemovesIt) {
  const auto entry = home_->root() / "xdg" / "autostart" / "nyro.desktop";
  post("/api/settings", "run_at_login=1");
  ASSERT_TRUE(std::filesystem::exists(entry));
  ProcessResult valid = run_process({"desktop-file-validate", entry.string()});
  EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;
  post("/api/settings", "run_at_login=0");
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(ControllerTest, OfferAndOpenReachTheRunningController) {
  const std::string first = link::new_code();
  const std::string offered = post("/api/offer", "code=" + first);
  EXPECT_NE(offered.find("\"offer\":\"" + link::pretty_code(first) + "\""), std::string::npos)
      << offered;

  const std::string second = link::new_code();
  ProcessResult opened = run_process({NYRO_BINARY, "open", second}, environment(*home_));
  EXPECT_EQ(opened.exit_code, 0) << opened.err;
  EXPECT_NE(get("/api/state").find("\"offer\":\"" + link::pretty_code(second) + "\""),
            std::string::npos);

  ProcessResult wrong = run_process({NYRO_BINARY, "open", "hello"}, environment(*home_));
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.err, "NYRO: that is not an NYRO invite\n");
}

TEST_F(ControllerTest, SecondStartAsksTheFirstToShowItselfAndEnds) {
  // The second start ends with 0 only when the first answered its "/api/show" with 200.
  // Either start says on standard error where the interface is, for a person without a window.
  const std::string where = "NYRO is already running: http://127.0.0.1:47811/\n";
  ProcessResult second = run_process({NYRO_BINARY}, environment(*home_));
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, where);
  ProcessResult serve = run_process({NYRO_BINARY, "serve"}, environment(*home_));
  EXPECT_EQ(serve.exit_code, 0) << serve.err;
  EXPECT_EQ(serve.out, "");
  EXPECT_EQ(serve.err, where);
}

Fd hold_port() {
  Fd blocker(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  setsockopt(blocker.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(47811);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(blocker.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(blocker.get(), 8), 0);
  return blocker;
}

// Runs after the suite above has killed its controller, whose closed connections may still
// hold the port in TIME_WAIT.
TEST(ControllerPortTest, PortOfAnotherProgramEndsTheStartAndAFreedPortBindsAgain) {
  TempHome home;
  {
    Fd blocker = hold_port();
    // Another program: answers whatever it is asked with a line of its own protocol.
    std::thread other([&] {
      Fd connection(accept4(blocker.get(), nullptr, nullptr, SOCK_CLOEXEC));
      const char greeting[] = "SSH-2.0-Other\r\n";
      (void)!send(connection.get(), greeting, sizeof greeting - 1, MSG_NOSIGNAL);
    });
    ProcessResult taken = run_process({NYRO_BINARY, "serve"}, environment(home));
    other.join();
    EXPECT_EQ(taken.exit_code, 1);
    EXPECT_EQ(taken.err, "NYRO: port 47811 is in use by another program\n");
    EXPECT_EQ(taken.out, "");
  }
  Controller again(home);
  EXPECT_EQ(again.banner(), "NYRO interface: http://127.0.0.1:47811/\n");
}

TEST(ControllerPortTest, InviteCodeNeverReachesAListenerOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
  // Holds the port as nobody and, once stdin closes, prints how many bytes it received.
  const std::string script =
      "import select, socket, sys\n"
      "s = socket.socket()\n"
      "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "s.bind(('127.0.0.1', 47811))\n"
      "s.listen(8)\n"
      "print('ready', flush=True)\n"
      "got, conns = 0, []\n"
      "while True:\n"
      "    r = select.select([sys.stdin, s] + conns, [], [])[0]\n"
      "    if sys.stdin in r:\n"
      "        break\n"
      "    for x in r:\n"
      "        if x is s:\n"
      "            c, _ = s.accept()\n"
      "            try:\n"
      "                c.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Length: 0\\r\\n\\r\\n')\n"
      "            except OSError:\n"
      "                pass\n"
      "            conns.append(c)\n"
      "        else:\n"
      "            try:\n"
      "                data = x.recv(4096)\n"
      "            except OSError:\n"
      "                data = b''\n"
      "            got += len(data)\n"
      "            if not data:\n"
      "                conns.remove(x)\n"
      "print(got, flush=True)\n";
  PipedChild listener = as_nobody(script);
  ASSERT_EQ(read_until(listener.out, "\n"), "ready\n");
  TempHome home;
  ProcessResult opened = run_process({NYRO_BINARY, "open", link::new_code()}, environment(home));
  EXPECT_EQ(opened.exit_code, 1);
  EXPECT_EQ(opened.err, "NYRO: port 47811 is in use by another program\n");
  close(listener.in);
  EXPECT_EQ(read_until(listener.out, "\n"), "0\n");
  waitpid(listener.pid, nullptr, 0);
  close(listener.out);
  close(listener.err);
}

TEST(ControllerPortTest, StopSignalsStopTheHostAndEndTheControllerCleanly) {
  if (!EndingWatch::supported()) GTEST_SKIP() << "this kernel keeps no status for a pidfd";
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempHome home;
    PipedChild run = spawn_piped({NYRO_BINARY, "serve"}, environment(home, true));
    close(run.in);
    ASSERT_EQ(read_until(run.out, "\n"), "NYRO interface: http://127.0.0.1:47811/\n");
    const pid_t controller = run.pid;
    EXPECT_NE(post("/api/host/start", "").find("\"host\":{\"running\":true"), std::string::npos);
    // The host is ready, its stop signals watched, once it has told its PIN.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < end) {
      ready = get("/api/state").find("\"pin\":\"\"") == std::string::npos;
    }
    ASSERT_TRUE(ready);
    pid_t host = 0;
    for (pid_t child : children_of(controller)) {
      if (command_line(child).ends_with(" host ")) host = child;
    }
    ASSERT_NE(host, 0);
    // Watched only to learn how the host ends: by its own exit, not killed.
    const EndingWatch host_ending(host);

    kill(controller, signal);
    int status = 0;
    ASSERT_EQ(waitpid(controller, &status, 0), controller);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The host got its SIGTERM and ended by itself within its grace time.
    const std::string host_end = host_ending.wait();
    EXPECT_TRUE(host_end.starts_with("exited with"))
        << "the host " << (host_end.empty() ? "did not end" : host_end);
    close(run.out);
    close(run.err);
  }
}

TEST(ControllerPortTest, AccountActionsAnswerByTheAccountClientAndTheActionWord) {
  const std::string not_set_up = "NYRO accounts are not set up";
  const std::string unknown = "unknown action";
  // The account client runs but finds no server here: the actions get the request's own error.
  const std::string unreachable = "the NYRO server is not reachable right now";
  const struct {
    bool client;
    std::string body, error;
  } cases[] = {
      {false, "", not_set_up},
      {false, "action=", not_set_up},
      {false, "action=dance", not_set_up},
      {false, "action=login&user=a&pass=b", not_set_up},
      {true, "", unknown},
      {true, "user=a", unknown},
      {true, "action=", unknown},
      {true, "action=dance", unknown},
      {true, "action=Login", unknown},
      {true, "action=login&user=a&pass=b", unreachable},
      {true, "action=connect&user=a&device=1", unreachable},
  };
  for (bool client : {false, true}) {
    TempHome home;
    // The account client starts from the settings' server and key, present by default even
    // though the server cannot be reached here; without a server no client starts.
    if (!client) home.write("settings.txt", "cloud_server=\n");
    Controller controller(home);
    ASSERT_EQ(controller.banner(), "NYRO interface: http://127.0.0.1:47811/\n");
    for (const auto& c : cases) {
      if (c.client != client) continue;
      const std::string answer = post("/api/cloud", c.body);
      EXPECT_TRUE(answer.starts_with("{\"error\":\"" + c.error + "\",\"state\":{\"self\":"))
          << c.body << " -> " << answer;
      EXPECT_TRUE(answer.ends_with("}}")) << c.body << " -> " << answer;
    }
  }
}

// A settings file with one line in another encoding: the controller shows and keeps every other
// setting through its start and a saved change, and the file as the user left it is kept.
TEST(ControllerPortTest, ADamagedSettingsLineCostsOnlyItsOwnSetting) {
  TempHome home;
  const std::string file = "theme=light\nlang=en\nname=Caf\xe9\nrelay_server=relay.home.lan\n";
  home.write("settings.txt", file);
  Controller controller(home);
  ASSERT_EQ(controller.banner(), "NYRO interface: http://127.0.0.1:47811/\n");
  const std::string state = get("/api/state");
  for (const char* shown : {"\"theme\":\"light\"", "\"lang\":\"en\"", "\"name\":\"\"",
                            "\"relay_server\":\"relay.home.lan\""}) {
    EXPECT_NE(state.find(shown), std::string::npos) << shown << " in " << state;
  }
  post("/api/settings", "intro=0");
  const std::string saved = home.read("settings.txt");
  for (const char* line : {"\ntheme=light\n", "\nlang=en\n", "\nname=\n", "\nintro=0\n",
                           "\nrelay_server=relay.home.lan\n"}) {
    EXPECT_NE(saved.find(line), std::string::npos) << line << " in " << saved;
  }
  EXPECT_EQ(home.read("settings.txt.bad"), file);
}

// Window mode ends by what could show the interface: without any display it tries nothing and
// fails at once with one line saying where `nyro serve` would serve; a window that cannot be made
// falls back on a browser (a fake that notes its arguments and ends at once with the given status),
// and only a browser that a person closed ends the controller with success.
TEST(ControllerPortTest, WindowModeEndsByWhatCouldShowTheInterface) {
  const struct {
    const char* name;
    const char* wayland;  // "" for no display at all, else a display that cannot be opened
    int browser;          // the fake browser's exit status; -1: no browser installed
    int exit_code;
  } cases[] = {
      {"no display", "", 0, 1},
      {"browser failing at once", "nowhere-0", 1, 1},
      {"browser closed", "nowhere-0", 0, 0},
      {"no browser", "nowhere-0", -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.write("settings.txt", "cloud_server=\n");  // no account client to report its server
    const std::filesystem::path bin = home.root() / "bin", ran = home.root() / "ran";
    std::filesystem::create_directories(bin);
    if (c.browser >= 0) {
      std::ofstream(bin / "chromium")
          << "#!/bin/sh\necho \"$@\" > " << ran.string() << "\nexit " << c.browser << "\n";
      std::filesystem::permissions(bin / "chromium", std::filesystem::perms::owner_all);
    }
    std::vector<std::string> env = environment(home);
    env.push_back("PATH=" + bin.string());
    env.push_back(std::string("WAYLAND_DISPLAY=") + c.wayland);
    ProcessResult windowed = run_process({NYRO_BINARY}, env);
    EXPECT_EQ(windowed.exit_code, c.exit_code) << windowed.err;
    EXPECT_EQ(windowed.out, "");
    if (*c.wayland == '\0') {
      EXPECT_EQ(windowed.err,
                "NYRO: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is "
                "set); `nyro serve` serves the interface alone at http://127.0.0.1:47811/\n");
      EXPECT_FALSE(std::filesystem::exists(ran));
    } else {
      EXPECT_NE(windowed.err.find("NYRO window: GTK cannot open the display\n"), std::string::npos)
          << windowed.err;
      if (c.browser >= 0) {
        std::ifstream file(ran);
        const std::string args((std::istreambuf_iterator<char>(file)), {});
        EXPECT_TRUE(args.starts_with("--app=http://127.0.0.1:47811/ ")) << args;
      }
    }
  }
}

TEST(ControllerPortTest, HandedOverStartWaitsForTheOldControllerToLetGo) {
  TempHome home;
  std::vector<std::string> env = environment(home);
  env.push_back("NYRO_HANDOVER=1");
  std::optional<Fd> old_controller(hold_port());
  PipedChild child = spawn_piped({NYRO_BINARY, "serve"}, env);
  close(child.in);
  // The old controller lets go of the port once the new one is seen in its wait between tries.
  const std::string syscall_file = "/proc/" + std::to_string(child.pid) + "/syscall";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool waiting = false;
  while (!waiting && std::chrono::steady_clock::now() < end) {
    std::ifstream file(syscall_file);
    long number = -1;
    waiting = (file >> number) && number == SYS_clock_nanosleep;
    if (!waiting) std::this_thread::yield();
  }
  ASSERT_TRUE(waiting);
  // Nothing was asked of the old controller meanwhile.
  pollfd pending{old_controller->get(), POLLIN, 0};
  EXPECT_EQ(poll(&pending, 1, 0), 0);
  old_controller.reset();
  EXPECT_EQ(read_until(child.out, "\n"), "NYRO interface: http://127.0.0.1:47811/\n");
  kill(child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
  close(child.out);
  close(child.err);
}

}  // namespace
}  // namespace nyro::test
