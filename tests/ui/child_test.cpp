#include "ui/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace nyro::ui {
namespace {

std::string target(int fd) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

// Runs in a forked process: closes the chosen standard descriptors, reopens them, checks them,
// and starts a child whose input and output must be its own pipes. 0 when all is right.
int closed_streams_case(const std::vector<int>& closed) {
  std::array<std::string, 3> before{target(0), target(1), target(2)};
  for (int fd : closed) ::close(fd);
  if (!reopen_standard_streams().ok()) return 10;
  for (int fd = 0; fd <= 2; ++fd) {
    const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
    if (target(fd) != (was_closed ? "/dev/null" : before[static_cast<std::size_t>(fd)])) {
      return 20 + fd;
    }
  }
  auto spawned =
      spawn_process({"/bin/sh", {"-c", "read line; echo \"got $line\""}, {}, true}, false);
  if (!spawned) return 30;
  const std::string line = "hello\n";
  if (::write(spawned->stdin_write.get(), line.data(), line.size()) !=
      static_cast<ssize_t>(line.size())) {
    return 31;
  }
  spawned->stdin_write.close();
  std::string out;
  char buf[64];
  for (ssize_t n; (n = ::read(spawned->stdout_read.get(), buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (spawned->child.reap() != 0) return 32;
  return out == "got hello\n" ? 0 : 33;
}

// A controller started with some of its standard descriptors closed: they are reopened on the
// null device, the open ones stay, and a child still gets its own pipes.
TEST(StandardStreams, ClosedOnesAreReopened) {
  for (const auto& closed : std::vector<std::vector<int>>{{0, 1, 2}, {1}, {0, 2}, {}}) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(closed_streams_case(closed));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace nyro::ui
