// What the controller's end-to-end suites share: its local address, reading a child's output,
// a process's command line and how a process that is not a child ended.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/eventually.h"
#include "support/process.h"

namespace nyro::test {

inline const std::string kBase = "http://127.0.0.1:47811";

// The body of a GET of `path` on the controller's local interface.
inline std::string get(const std::string& path) {
  return run_process({"curl", "-s", "--max-time", "30", kBase + path}).out;
}

// Reads a child's output until `wanted` appears or the child's output ends (30 s at most).
inline std::string read_until(int fd, const std::string& wanted) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (out.find(wanted) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// A process's command line with its arguments separated by spaces.
inline std::string command_line(pid_t pid) {
  std::string text = proc_text("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// How a process that is not this one's child ends, through a process handle opened while it
// runs: the kernel keeps the wait status for the handle once the parent has collected the
// process (Linux 6.15 or later). Unlike a tracer it neither stops the process nor can miss its
// end: "strace -f" on a busy machine now and then left a host's ending out of its log.
class EndingWatch {
 public:
  explicit EndingWatch(pid_t pid)
      : pid_(pid), fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~EndingWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  EndingWatch(const EndingWatch&) = delete;
  EndingWatch& operator=(const EndingWatch&) = delete;

  // "exited with N" or "killed by SIG…"; "" until the process has ended and been collected, or
  // when this kernel does not keep the status.
  std::string ending() const {
    Info info{};
    info.mask = kExitMask;
    if (fd_ < 0 || ::ioctl(fd_, kGetInfo, &info) != 0 || !(info.mask & kExitMask)) return "";
    if (WIFEXITED(info.exit_code))
      return "exited with " + std::to_string(WEXITSTATUS(info.exit_code));
    const char* name = sigabbrev_np(WTERMSIG(info.exit_code));
    return std::string("killed by SIG") + (name ? name : std::to_string(WTERMSIG(info.exit_code)));
  }

  // Waits for the process's ending, collecting it should it be left to this process (an orphan
  // of a controller that ended comes to the test, its subreaper); "" if it did not come in time.
  std::string wait() const {
    std::string end;
    (void)eventually([&] {
      (void)::waitpid(pid_, nullptr, WNOHANG);
      end = ending();
      return !end.empty();
    });
    return end;
  }

  // Whether this kernel keeps a collected process's status for its handles.
  static bool supported() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    const EndingWatch watch(child);
    ::waitpid(child, nullptr, 0);
    return watch.ending() == "exited with 0";
  }

 private:
  // The first, 64-byte version of the kernel's answer to PIDFD_GET_INFO.
  struct Info {
    std::uint64_t mask;
    std::uint64_t cgroup;
    std::uint32_t ids[11];
    std::int32_t exit_code;
  };
  static_assert(sizeof(Info) == 64);
  static constexpr unsigned long kGetInfo = _IOWR(0xFF, 11, Info);
  static constexpr std::uint64_t kExitMask = 1U << 3;

  pid_t pid_;
  int fd_;
};

}  // namespace nyro::test
