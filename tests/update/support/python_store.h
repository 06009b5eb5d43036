// The Python update store (tests/update/server/update_store.py) as an update server: requests
// travel to it as JSON lines over a pipe, so the update client is tested against the store
// that the account test server uses.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "update/server.h"

namespace nyro::test {

class PythonStore : public update::Server {
 public:
  explicit PythonStore(std::vector<std::string> flags = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) std::abort();
    std::vector<std::string> args{"/usr/bin/python3",
                                  NYRO_SOURCE_DIR "/tests/update/server/update_store.py"};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  PythonStore(const PythonStore&) = delete;
  PythonStore& operator=(const PythonStore&) = delete;
  ~PythonStore() override {
    std::fclose(to_);  // end of input ends the store
    std::fclose(from_);
    waitpid(pid_, nullptr, 0);
  }

  Result<nlohmann::json> request(std::string_view op, nlohmann::json body) override {
    body["op"] = std::string(op);
    const std::string line = body.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), to_);
    std::fflush(to_);
    std::string reply_text;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) reply_text += static_cast<char>(c);
    auto reply = nlohmann::json::parse(reply_text, nullptr, false);
    if (reply.is_discarded()) return fail("the NYRO server did not answer");
    if (reply.value("ok", false) == true) return reply;
    auto err = reply.find("err");
    return fail(err != reply.end() && err->is_string() ? err->get<std::string>() : "failed");
  }
  std::string status() const override { return "on"; }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

}  // namespace nyro::test
