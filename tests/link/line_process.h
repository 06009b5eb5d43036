// A child process whose standard output is followed line by line: the relay fixture, the DNS
// responder and the host in link tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nyro::test {

class LineProcess {
 public:
  // `env` entries are "NAME=value" pairs added to this process's environment for the child.
  explicit LineProcess(const std::vector<std::string>& argv,
                       const std::vector<std::string>& env = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
  }
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;
  ~LineProcess() {
    stop();
    if (reader_.joinable()) reader_.join();
    if (stdin_ >= 0) close(stdin_);
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  void write(const std::string& line) {
    const std::string whole = line + "\n";
    (void)!::write(stdin_, whole.data(), whole.size());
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
  // Waits up to `wait` until at least `n` lines since the mark start with `prefix`; the count.
  int wait_count(const std::string& prefix, int n,
                 std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    int found = 0;
    cv_.wait_for(lock, wait, [&] {
      found = 0;
      for (std::size_t i = seen_; i < lines_.size(); ++i) found += lines_[i].starts_with(prefix);
      return found >= n || closed_;
    });
    return found;
  }
  int count_prefix(const std::string& prefix) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (std::size_t i = seen_; i < lines_.size(); ++i) n += lines_[i].starts_with(prefix);
    return n;
  }
  std::string transcript() {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

 private:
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
    closed_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::size_t seen_ = 0;
  bool closed_ = false;
};

// The relay fixture on 127.0.0.1 and a free port, with its switches.
class RelayFixture {
 public:
  explicit RelayFixture(std::vector<std::string> switches = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     NYRO_SOURCE_DIR "/tests/link/fixtures/relay_server.py"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    process_ = std::make_unique<LineProcess>(argv);
    auto line = process_->wait_line("port ");
    if (line) port_ = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
  }
  std::uint16_t port() const { return port_; }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  LineProcess& process() { return *process_; }

 private:
  std::unique_ptr<LineProcess> process_;
  std::uint16_t port_ = 0;
};

}  // namespace nyro::test
