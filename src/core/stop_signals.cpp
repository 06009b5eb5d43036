/*
 * Blocks SIGTERM, SIGINT and SIGHUP and reads them from a signalfd on a watcher thread, which
 * calls the given function with each signal's number until the destructor wakes it through an
 * eventfd. The watcher and the object share both descriptors, so the destructor joins the thread
 * before closing them.
 */
#include "core/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace nyro {

namespace {
sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

Result<std::unique_ptr<StopSignals>> StopSignals::start(std::function<void(int)> on_stop) {
  const sigset_t set = stop_set();
  if (int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0)
    return fail(std::string("cannot block the stop signals: ") + std::strerror(error));
  const int signal_fd = signalfd(-1, &set, SFD_CLOEXEC);
  const int wake_fd = eventfd(0, EFD_CLOEXEC);
  if (signal_fd < 0 || wake_fd < 0) {
    const std::string reason = std::strerror(errno);
    if (signal_fd >= 0) close(signal_fd);
    if (wake_fd >= 0) close(wake_fd);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return fail("cannot watch the stop signals: " + reason);
  }
  std::unique_ptr<StopSignals> signals(new StopSignals(signal_fd, wake_fd));
  // `on_stop` runs on this watcher thread, never in a signal handler, so it is not limited to
  // async-signal-safe calls.
  signals->watcher_ = std::thread([signal_fd, wake_fd, on_stop = std::move(on_stop)] {
    for (;;) {
      pollfd fds[2] = {{signal_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Any event on the eventfd, which only the destructor writes, ends the thread, even when a
      // signal is waiting too.
      if (fds[1].revents != 0) return;
      signalfd_siginfo info{};
      if (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        on_stop(static_cast<int>(info.ssi_signo));
    }
  });
  return signals;
}

StopSignals::~StopSignals() {
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  if (watcher_.joinable()) watcher_.join();
  close(signal_fd_);
  close(wake_fd_);
  // The set is rebuilt rather than stored, because stop_set always gives the same three signals.
  const sigset_t set = stop_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace nyro
