// The relay fixture (fixtures/relay_server.py) as a child process in link tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/line_process.h"

namespace nyro::test {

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
