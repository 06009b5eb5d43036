// Updating and installing from the interface with the real controller: a copied build that
// trusts the test release key updates from the account test server's update store, or installs
// itself into temporary XDG folders, and hands over to the new program.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cloud/server/account_server.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "ui/e2e/controller_support.h"

namespace nyro::test {
namespace {

namespace fs = std::filesystem;

std::string curl_out(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"curl", "-s", "--max-time", "30"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv).out;
}
std::string post(const std::string& path) { return curl_out({"--data-binary", "", kBase + path}); }

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program that took over: a new child of this process (which collects orphans), started
// without arguments.
pid_t next_controller(const fs::path& exe, pid_t besides) {
  pid_t found = 0;
  eventually([&] {
    for (pid_t child : children_of(getpid())) {
      // The controllers here serve their web interface only, and so does the one after them.
      if (child != besides && command_line(child) == exe.string() + " serve ") found = child;
    }
    return found != 0;
  });
  return found;
}

void end_controller(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    // A controller that ends leaves its successor to this process, which then can end it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const char* display = std::getenv("DISPLAY");
    env = {"HOME=" + home.root().string(), "XDG_CONFIG_HOME=" + (home.root() / "xdg").string(),
           "XDG_DATA_HOME=" + (home.root() / "data").string(),
           std::string("DISPLAY=") + (display ? display : ""), "WAYLAND_DISPLAY="};
  }
  // What a failed case leaves running would hold the port for the next one. A case that gets
  // to its end has collected them all and clears the list.
  void TearDown() override {
    for (pid_t pid : started) {
      if (alive(pid)) kill(pid, SIGKILL);
      waitpid(pid, nullptr, WNOHANG);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // A copy of the program without its debugging sections (a release's size), at `to`.
  fs::path stripped(const char* program, const fs::path& to) const {
    fs::create_directories(to.parent_path());
    const auto run = run_process({"strip", "-o", to.string(), program});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return to;
  }

  TempHome home;
  std::vector<std::string> env;
  std::vector<pid_t> started;
};

// "/api/update": a damaged release leaves the executable and the controller as they were, with
// the error in the state; a sound one is swapped in, the host is stopped as at any stop (it ends
// by itself after its stop signal, putting the screens back), and the new version takes over the
// interface once the old controller has let go of it.
TEST_F(HandOver, UpdateThroughTheInterfaceSwapsAndHandsOver) {
  if (!EndingWatch::supported()) GTEST_SKIP() << "this kernel keeps no status for a pidfd";
  AccountServer server;
  ASSERT_TRUE(server.ready());
  home.write("settings.txt",
             "cloud_server=" + server.address() + "\ncloud_key=" + server.public_key() + "\n");
  const fs::path exe = stripped(NYRO_TEST_KEY, home.root() / "app" / "nyro");
  const fs::path release = stripped(NYRO_071, home.root() / "release" / "nyro");
  const std::string old_bytes = file_text(exe);
  auto published = run_process({NYRO_071, "publish", release.string(), "0.7.1", "123456"}, env);
  ASSERT_EQ(published.exit_code, 0) << published.out << published.err;

  PipedChild old = spawn_piped({exe.string(), "serve"}, env, false);
  close(old.in);
  const pid_t controller = old.pid;
  started = {controller};
  ASSERT_EQ(read_until(old.out, "\n"), "NYRO interface: http://127.0.0.1:47811/\n");
  ASSERT_TRUE(eventually(
      [] { return get("/api/state").find("\"status\":\"signed-out\"") != std::string::npos; }));

  ASSERT_TRUE(server.command("flip_byte on"));
  post("/api/update");
  EXPECT_TRUE(eventually([] {
    return get("/api/state")
               .find(R"("state":"error:the download does not match the signed release")") !=
           std::string::npos;
  })) << get("/api/state");
  EXPECT_TRUE(file_text(exe) == old_bytes);
  EXPECT_FALSE(fs::exists(exe.parent_path() / "nyro.old"));
  EXPECT_FALSE(fs::exists(exe.parent_path() / "nyro.download"));
  ASSERT_TRUE(alive(controller));
  ASSERT_TRUE(server.command("flip_byte off"));

  EXPECT_NE(post("/api/host/start").find("\"host\":{\"running\":true"), std::string::npos);
  ASSERT_TRUE(
      eventually([] { return get("/api/state").find("\"pin\":\"\"") == std::string::npos; }));
  pid_t host = 0;
  for (pid_t child : children_of(controller)) {
    if (command_line(child).ends_with(" host ")) host = child;
  }
  ASSERT_NE(host, 0);
  started.push_back(host);
  const EndingWatch host_ending(host);

  const std::string answer = post("/api/update");
  EXPECT_NE(answer.find("\"current\":\"0.7.0\""), std::string::npos) << answer;
  const pid_t next = next_controller(exe, controller);
  ASSERT_NE(next, 0);
  started.push_back(next);
  EXPECT_TRUE(eventually([] {
    return get("/api/state").find("\"current\":\"0.7.1\"") != std::string::npos;
  })) << get("/api/state");
  EXPECT_FALSE(alive(controller));
  EXPECT_TRUE(file_text(exe) == file_text(release));

  end_controller(next);
  int status = 0;
  ASSERT_EQ(waitpid(controller, &status, 0), controller);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The old controller collected its host before it ended; one it left would be this process's.
  const std::string host_end = host_ending.wait();
  EXPECT_TRUE(host_end.starts_with("exited with"))
      << "the host " << (host_end.empty() ? "did not end" : host_end);
  close(old.out);
  started.clear();  // all collected
}

// "/api/install": a folder that cannot be made answers with the system's reason and changes
// nothing; then the program installs into the XDG data folder, the old controller ends with
// code 0 and the installed copy takes over, counting itself as installed.
TEST_F(HandOver, InstallThroughTheInterfaceHandsOverToTheInstalledCopy) {
  const fs::path exe = stripped(NYRO_BINARY, home.root() / "app" / "nyro");
  const fs::path folder = home.root() / "data" / "NYRO";
  fs::create_directories(folder.parent_path());
  std::ofstream(folder) << "in the way\n";

  PipedChild old = spawn_piped({exe.string(), "serve"}, env, false);
  close(old.in);
  started = {old.pid};
  ASSERT_EQ(read_until(old.out, "\n"), "NYRO interface: http://127.0.0.1:47811/\n");
  EXPECT_NE(get("/api/state").find("\"installed\":false"), std::string::npos);

  EXPECT_EQ(post("/api/install"), R"({"installed":false,"error":"Not a directory"})");
  EXPECT_TRUE(alive(old.pid));

  fs::remove(folder);
  EXPECT_EQ(post("/api/install"), R"({"installed":true})");
  int status = 0;
  ASSERT_EQ(waitpid(old.pid, &status, 0), old.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(file_text(folder / "nyro") == file_text(exe));
  const pid_t next = next_controller(folder / "nyro", old.pid);
  ASSERT_NE(next, 0);
  started.push_back(next);
  std::string environ = proc_text("/proc/" + std::to_string(next) + "/environ");
  EXPECT_NE(environ.find(std::string("\0NYRO_HANDOVER=1\0", 17)), std::string::npos);
  EXPECT_TRUE(
      eventually([] { return get("/api/state").find("\"installed\":true") != std::string::npos; }));
  end_controller(next);
  close(old.out);
  started.clear();  // all collected
}

}  // namespace
}  // namespace nyro::test
