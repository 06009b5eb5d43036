// Runs a program to completion and captures its output, for tests of whole commands.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace nyro::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// A started child with pipes on its standard streams; a stream left to this process has -1.
struct PipedChild {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

// Starts `argv` (its first word looked up on PATH when it has no slash) with its standard input
// and output on close-on-exec pipes, and its standard error too unless `pipe_errors` is false.
// `env` entries are "NAME=value" pairs added to (or replacing in) this process's environment.
inline PipedChild spawn_piped(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env = {}, bool pipe_errors = true) {
  int in[2], out[2], err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || (pipe_errors && pipe2(err, O_CLOEXEC)))
    std::abort();
  PipedChild child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (pipe_errors) dup2(err[1], 2);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (pipe_errors) close(err[1]);
  child.in = in[1];
  child.out = out[0];
  child.err = err[0];
  return child;
}

// Runs `argv` to its end with `input` on its standard input; see spawn_piped for `env`.
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env = {},
                                 const std::string& input = {}) {
  const PipedChild child = spawn_piped(argv, env);
  if (!input.empty()) (void)!write(child.in, input.data(), input.size());
  close(child.in);
  ProcessResult result;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// The text of a file under /proc, or "" when it cannot be read. Plain system
// calls: a process that ends between the open and the read makes the read fail
// with ESRCH, which a stream would throw as an exception.
inline std::string proc_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Whether the process still exists and is not a zombie.
inline bool alive(pid_t pid) {
  const std::string stat = proc_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close_paren = stat.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
         stat[close_paren + 2] != 'Z';
}

// The children of a process, from the kernel's list of each of its threads.
inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream list(proc_text(task.path() / "children"));
    pid_t child = 0;
    while (list >> child) found.push_back(child);
  }
  return found;
}

}  // namespace nyro::test
