// Sends standard output to a file for a while, for tests of printed lines.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace nyro::test {

// Sends standard output to a file while alive (status lines, and the test's own failure
// messages, which are shown again at the end).
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    saved_ = dup(1);
    file_ = std::tmpfile();
    dup2(fileno(file_), 1);
  }
  ~StdoutCapture() {
    const std::string captured = text();
    dup2(saved_, 1);
    close(saved_);
    std::fclose(file_);
    std::fputs(captured.c_str(), stdout);
    std::fflush(stdout);
  }
  std::string text() {
    std::fflush(stdout);
    std::string out;
    std::rewind(file_);
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, file_)) out.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    return out;
  }

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

}  // namespace nyro::test
