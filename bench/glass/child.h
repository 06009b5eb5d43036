// A program the benchmark starts and owns: its standard input a pipe left open, its standard output
// read line by line and its standard error kept, both drained by a thread of their own so the
// program never blocks on a full pipe. Ended with SIGTERM (SIGKILL when it does not go) when the
// owner goes away.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace nyro::bench {

class Child {
 public:
  // `env` entries are "NAME=value" pairs added to (or replacing in) this process's environment.
  // The argument and environment arrays are made before fork: the child only calls exec.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<std::string> whole_env = env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& mine : env) replaced = replaced || mine.starts_with(name);
      if (!replaced) whole_env.push_back(entry);
    }
    std::vector<char*> args, envp;
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : whole_env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Standard input stays open while the program runs: the host ends when its input does.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      std::abort();
    }
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    in_ = in[1];
    close(out[1]);
    close(err[1]);
    reader_ = std::thread([this, o = out[0], e = err[0]] { drain(o, e); });
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !ended()) {
      kill(pid_, SIGTERM);
      if (!wait_exit(std::chrono::seconds(10))) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
      }
    }
    stop_ = true;
    reader_.join();
    close(in_);
  }

  // The first standard-output line that starts with `prefix`, waiting up to `limit`.
  std::optional<std::string> line(const std::string& prefix, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& l : lines_) {
        if (l.starts_with(prefix)) {
          found = l;
          return true;
        }
      }
      return closed_;
    });
    return found;
  }

  std::string err() const {
    std::lock_guard lock(mutex_);
    return err_text_;
  }

  // Whether the program has ended (and then it is reaped).
  bool ended() {
    if (exit_status_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) exit_status_ = status;
    return exit_status_.has_value();
  }

 private:
  bool wait_exit(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ended()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Reads both pipes until they close or the owner stops (a grandchild may keep them open).
  void drain(int out, int err) {
    std::string partial;
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    while (!stop_ && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
      if (poll(fds, 2, 100) <= 0) continue;
      char buffer[8192];
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        std::lock_guard lock(mutex_);
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          if (i == 0) closed_ = true;
        } else if (i == 1) {
          err_text_.append(buffer, static_cast<std::size_t>(n));
        } else {
          partial.append(buffer, static_cast<std::size_t>(n));
          for (auto nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n')) {
            lines_.push_back(partial.substr(0, nl));
            partial.erase(0, nl + 1);
          }
        }
        changed_.notify_all();
      }
    }
    for (const pollfd& f : fds) {
      if (f.fd >= 0) close(f.fd);
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  std::optional<int> exit_status_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string err_text_;
  bool closed_ = false;
  std::thread reader_;
};

}  // namespace nyro::bench
