// Runs `nyro host` as a child, named E2E-PC and with its own configuration folder, and follows its
// status lines; its standard error (the encoder libraries' chatter) is kept apart from them.
#pragma once

#include <string>
#include <vector>

#include "support/line_process.h"

namespace nyro::test {

class HostProcess : public LineProcess {
 public:
  // `env` entries are "NAME=value" pairs set for the host only.
  explicit HostProcess(const std::string& home, const std::vector<std::string>& env = {})
      : LineProcess({NYRO_BINARY, "host"}, host_env(home, env), /*capture_errors=*/true) {}

  // Sends one command line to the host.
  void command(const std::string& line) { write(line); }

 private:
  static std::vector<std::string> host_env(const std::string& home,
                                           const std::vector<std::string>& extra) {
    std::vector<std::string> env = {"NYRO_HOME=" + home, "COMPUTERNAME=E2E-PC"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
};

}  // namespace nyro::test
