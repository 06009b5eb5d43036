// Runs `nyro host` as a child with a pipe on each of its standard streams and follows its lines.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nyro::test {

class HostProcess {
 public:
  // `env` entries are "NAME=value" pairs set for the host only.
  explicit HostProcess(const std::string& home, const std::vector<std::string>& env = {}) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      setenv("NYRO_HOME", home.c_str(), 1);
      setenv("COMPUTERNAME", "E2E-PC", 1);
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      execl(NYRO_BINARY, NYRO_BINARY, "host", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
    // Standard error (the encoder libraries' chatter) is kept apart from the status lines.
    err_reader_ = std::thread([this, fd = err[0]] {
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        {
          std::lock_guard lock(mu_);
          errors_.append(buf, static_cast<std::size_t>(n));
        }
        cv_.notify_all();
      }
      close(fd);
    });
  }
  ~HostProcess() {
    stop();
    if (reader_.joinable()) reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    if (stdin_ >= 0) close(stdin_);
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  void signal(int number) {
    if (pid_ > 0) kill(pid_, number);
  }
  // Ends the host's standard input.
  void close_input() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  // The exit code once the host has ended, waiting up to `wait`; -1 when it was ended by a signal;
  // nothing when it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  void command(const std::string& line) {
    std::string whole = line + "\n";
    (void)!write(stdin_, whole.data(), whole.size());
  }

  // Later waits look only at lines printed from now on.
  void mark() {
    std::lock_guard lock(mu_);
    seen_ = lines_.size();
  }
  // The first line since the last mark that starts with `prefix`, waiting up to `wait`.
  std::optional<std::string> wait_line(const std::string& prefix,
                                       std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, wait, [&] {
      for (std::size_t i = seen_; i < lines_.size(); ++i) {
        if (lines_[i].starts_with(prefix)) {
          found = lines_[i];
          return true;
        }
      }
      return closed_;
    });
    return found;
  }
  // Waits up to `wait` until standard error holds `text`.
  bool wait_error(const std::string& text,
                  std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, wait, [&] { return errors_.find(text) != std::string::npos; });
  }
  // How often standard error holds `text` so far.
  int count_errors(const std::string& text) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (auto at = errors_.find(text); at != std::string::npos; at = errors_.find(text, at + 1))
      ++n;
    return n;
  }
  bool has_line(const std::string& text) {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l == text) return true;
    return false;
  }
  int count_prefix(const std::string& prefix) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l.starts_with(prefix);
    return n;
  }
  std::string transcript() {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all + "--- standard error ---\n" + errors_;
  }

 private:
  void read_lines(int fd) {
    std::string pending;
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t at;
      while ((at = pending.find('\n')) != std::string::npos) {
        {
          std::lock_guard lock(mu_);
          lines_.push_back(pending.substr(0, at));
        }
        cv_.notify_all();
        pending.erase(0, at + 1);
      }
    }
    close(fd);
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::thread reader_, err_reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::string errors_;
  std::size_t seen_ = 0;
  bool closed_ = false;
};

}  // namespace nyro::test
