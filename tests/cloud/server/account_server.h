// Runs the test account server (account_server.py beside this file) on loopback and talks to it:
// its switches go in on standard input, its report lines come back on standard output.
#pragma once

#include <chrono>
#include <sstream>
#include <string>

#include "support/line_process.h"

namespace nyro::test {

class AccountServer : public LineProcess {
 public:
  // The server's static private key; its public key is `public_key()`.
  static constexpr const char* kPrivateKey =
      "a8abababababababababababababababababababababababababababababab6b";

  // `port` 0 lets the system choose one.
  explicit AccountServer(int port = 0)
      : LineProcess({"/usr/bin/python3", NYRO_SOURCE_DIR "/tests/cloud/server/account_server.py",
                     "--key", kPrivateKey, "--port", std::to_string(port)}) {
    // Python and its crypto module load slowly on a busy machine: half a minute was too short.
    if (auto ready = wait_line("ready ", std::chrono::seconds(120))) {
      std::istringstream words(ready->substr(6));
      words >> port_ >> public_key_;
    }
  }

  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& public_key() const { return public_key_; }

  // Sends one switch line and waits for its "ok".
  bool command(const std::string& line) {
    mark();
    return write(line) && wait_line("ok").has_value();
  }

 private:
  int port_ = 0;
  std::string public_key_;
};

}  // namespace nyro::test
