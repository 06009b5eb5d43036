// A child process whose standard output is followed line by line by a reader thread, with its
// standard input open for commands: the host, the relay and DNS fixtures, the account server.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace nyro::test {

class LineProcess {
 public:
  // `env` entries are "NAME=value" pairs added to this process's environment for the child.
  // With `capture_errors` standard error is collected apart from the lines (see wait_error);
  // otherwise the child shares this process's.
  explicit LineProcess(const std::vector<std::string>& argv,
                       const std::vector<std::string>& env = {}, bool capture_errors = false) {
    const PipedChild child = spawn_piped(argv, env, capture_errors);
    pid_ = child.pid;
    stdin_ = child.in;
    reader_ = std::thread([this, fd = child.out] { read_lines(fd); });
    if (child.err >= 0) err_reader_ = std::thread([this, fd = child.err] { read_errors(fd); });
  }
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;
  ~LineProcess() {
    close_input();
    stop();
    if (reader_.joinable()) reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
  }

  // Kills the child and reaps it.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // Asks the child to stop (SIGTERM) and kills it when it has not ended after `grace`.
  void terminate(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!wait_exit(grace)) stop();
  }
  pid_t pid() const { return pid_; }
  void signal(int number) {
    if (pid_ > 0) kill(pid_, number);
  }
  // Ends the child's standard input.
  void close_input() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  // The exit code once the child has ended, waiting up to `wait`; -1 when it was ended by a
  // signal; nothing when it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // What the child wrote last is read before its end is reported.
        std::unique_lock lock(mu_);
        cv_.wait_for(lock,
                     std::max<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now(),
                                                        std::chrono::seconds(5)),
                     [&] { return closed_ && (!err_reader_.joinable() || errors_closed_); });
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // Writes `line` and a newline to the child's standard input; false when not all of it went.
  bool write(const std::string& line) {
    const std::string whole = line + "\n";
    return stdin_ >= 0 &&
           ::write(stdin_, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
  }

  // Later waits look only at lines printed from now on.
  void mark() {
    std::lock_guard lock(mu_);
    seen_ = lines_.size();
  }
  // The first line since the last mark that starts with `prefix`, waiting up to `wait`; nothing
  // once standard output has ended without one.
  std::optional<std::string> wait_line(const std::string& prefix,
                                       std::chrono::milliseconds wait = std::chrono::seconds(90)) {
    std::unique_lock lock(mu_);
    return find_line(lock, prefix, seen_, wait, nullptr);
  }
  // As wait_line, but from the line numbered `from` (0 is the first ever) on; the found line's
  // number goes to `at`.
  std::optional<std::string> wait_line_from(const std::string& prefix, std::size_t from,
                                            std::chrono::milliseconds wait,
                                            std::size_t* at = nullptr) {
    std::unique_lock lock(mu_);
    return find_line(lock, prefix, from, wait, at);
  }
  // Waits up to `wait` until at least `n` lines since the mark start with `prefix`; the count.
  int wait_count(const std::string& prefix, int n,
                 std::chrono::milliseconds wait = std::chrono::seconds(90)) {
    std::unique_lock lock(mu_);
    int found = 0;
    cv_.wait_for(lock, wait, [&] {
      found = 0;
      for (std::size_t i = seen_; i < lines_.size(); ++i) found += lines_[i].starts_with(prefix);
      return found >= n || closed_;
    });
    return found;
  }
  // How many of all lines so far (the mark aside) start with `prefix`.
  int count_prefix(const std::string& prefix) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l.starts_with(prefix);
    return n;
  }
  // Whether any line so far is exactly `text`.
  bool has_line(const std::string& text) {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l == text) return true;
    return false;
  }
  // Waits up to `wait` until the collected standard error holds `text`.
  bool wait_error(const std::string& text,
                  std::chrono::milliseconds wait = std::chrono::seconds(90)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, wait, [&] { return errors_.find(text) != std::string::npos; });
  }
  // How often the collected standard error holds `text` so far.
  int count_errors(const std::string& text) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (auto at = errors_.find(text); at != std::string::npos; at = errors_.find(text, at + 1))
      ++n;
    return n;
  }
  // Standard output so far.
  std::string output() {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }
  // The collected standard error so far.
  std::string errors() {
    std::lock_guard lock(mu_);
    return errors_;
  }
  // Every line so far, then the collected standard error when there is one.
  std::string transcript() {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    if (err_reader_.joinable()) all += "--- standard error ---\n" + errors_;
    return all;
  }

 private:
  std::optional<std::string> find_line(std::unique_lock<std::mutex>& lock,
                                       const std::string& prefix, std::size_t from,
                                       std::chrono::milliseconds wait, std::size_t* at) {
    std::optional<std::string> found;
    cv_.wait_for(lock, wait, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].starts_with(prefix)) {
          found = lines_[i];
          if (at != nullptr) *at = i;
          return true;
        }
      }
      return closed_;
    });
    return found;
  }
  void read_lines(int fd) {
    std::string pending;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t at; (at = pending.find('\n')) != std::string::npos;) {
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
    if (!pending.empty()) lines_.push_back(pending);  // a last line without its line feed
    closed_ = true;
    cv_.notify_all();
  }
  void read_errors(int fd) {
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
      {
        std::lock_guard lock(mu_);
        errors_.append(buf, static_cast<std::size_t>(n));
      }
      cv_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mu_);
    errors_closed_ = true;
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
  bool closed_ = false, errors_closed_ = false;
};

}  // namespace nyro::test
