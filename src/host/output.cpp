#include "host/output.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace nyro::host {

void StdoutOutput::line(std::string_view text) {
  static std::mutex mu;
  std::string whole(text);
  whole.push_back('\n');
  std::lock_guard lock(mu);
  std::size_t done = 0;
  while (done < whole.size()) {
    ssize_t n = ::write(1, whole.data() + done, whole.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads any more: the line is lost
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace nyro::host
