/*
 * Reads a password from standard input. On a terminal, echo is off while the prompt is answered,
 * and the earlier settings are restored afterward.
 */
#include "cloud/password.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace nyro::cloud {

namespace {

// One line from standard input, read byte by byte so nothing after it is consumed.
Result<std::string> read_line() {
  std::string line;
  bool any = false;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    // An interrupted read is retried. End of input or an error ends the line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  // `any` separates an empty line, which is a valid empty password, from input that ended at once.
  if (!any) return fail("no password given");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

Result<std::string> read_password() {
  if (!::isatty(STDIN_FILENO)) return read_line();
  termios saved{};
  bool quiet = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline, so the cursor moves past the prompt.
    silent.c_lflag |= ECHONL;
    // TCSAFLUSH drops input typed before echo was turned off.
    quiet = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) == 0;
  }
  std::fputs("password: ", stderr);
  std::fflush(stderr);
  auto line = read_line();
  // The settings are restored only when they were changed.
  if (quiet) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return line;
}

}  // namespace nyro::cloud
