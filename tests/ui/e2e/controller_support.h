// What the controller's end-to-end suites share: its local address, reading a child's output,
// a process's command line and how the processes of a traced run ended.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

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

// How each process of a run traced with "strace -f" ended: "exited with N" or "killed by SIG…".
inline std::map<pid_t, std::string> endings(const std::filesystem::path& log) {
  std::map<pid_t, std::string> found;
  std::ifstream file(log);
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t mark = line.find(" +++ ");
    if (mark == std::string::npos || !line.ends_with(" +++")) continue;
    found[std::stoi(line.substr(0, mark))] = line.substr(mark + 5, line.size() - mark - 9);
  }
  return found;
}

}  // namespace nyro::test
