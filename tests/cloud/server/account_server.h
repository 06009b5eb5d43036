// Runs the test account server (account_server.py beside this file) on loopback and talks to it:
// its switches go in on standard input, its report lines come back on standard output.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nyro::test {

class AccountServer {
 public:
  // The server's static private key; its public key is `public_key()`.
  static constexpr const char* kPrivateKey =
      "a8abababababababababababababababababababababababababababababab6b";

  // `port` 0 lets the system choose one.
  explicit AccountServer(int port = 0) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) std::abort();
    std::string script = std::string(NYRO_SOURCE_DIR) + "/tests/cloud/server/account_server.py";
    std::string port_text = std::to_string(port);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl("/usr/bin/python3", "python3", script.c_str(), "--key", kPrivateKey, "--port",
            port_text.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
    if (auto ready = wait_line("ready ")) {
      std::istringstream words(ready->substr(6));
      words >> port_ >> public_key_;
    }
  }
  AccountServer(const AccountServer&) = delete;
  AccountServer& operator=(const AccountServer&) = delete;
  ~AccountServer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& public_key() const { return public_key_; }

  // Sends one switch line and waits for its "ok".
  bool command(const std::string& line) {
    mark();
    std::string whole = line + "\n";
    if (write(stdin_, whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) {
      return false;
    }
    return wait_line("ok").has_value();
  }

  // Later waits look only at lines printed from now on.
  void mark() {
    std::lock_guard lock(mu_);
    seen_ = lines_.size();
  }
  // The first line since the last mark that starts with `prefix`; nothing after `wait`.
  std::optional<std::string> wait_line(const std::string& prefix,
                                       std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, wait, [&] {
      for (std::size_t i = seen_; i < lines_.size(); ++i) {
        if (lines_[i].rfind(prefix, 0) == 0) {
          found = lines_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // How many lines since the last mark start with `prefix`.
  std::size_t count(const std::string& prefix) {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (std::size_t i = seen_; i < lines_.size(); ++i) n += lines_[i].rfind(prefix, 0) == 0;
    return n;
  }

 private:
  void read_lines(int fd) {
    std::string partial;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
      partial.append(buf, static_cast<std::size_t>(n));
      for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
        std::lock_guard lock(mu_);
        lines_.push_back(partial.substr(0, end));
        partial.erase(0, end + 1);
        cv_.notify_all();
      }
    }
    close(fd);
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  std::string public_key_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::size_t seen_ = 0;
};

}  // namespace nyro::test
