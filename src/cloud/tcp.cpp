/*
 * Gives the account link its TCP sockets. `connect_tcp` resolves and connects in non-blocking mode
 * so the wait can time out or be cut short by a wake descriptor, then returns a blocking socket.
 * Later reads and sends rely on the socket time-outs set here, which make EAGAIN appear as a
 * time-out. SocketFd owns each descriptor and shuts the connection down before closing it.
 */
#include "cloud/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace nyro::cloud {

namespace {

// Turns an errno value into this module's error text.
Error system_error(int error) { return fail(std::strerror(error)); }

}  // namespace

SocketFd& SocketFd::operator=(SocketFd&& other) noexcept {
  if (this != &other) {
    // Closes the descriptor this object held before taking the other's, so it is not leaked.
    close();
    fd_ = other.release();
  }
  return *this;
}

int SocketFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void SocketFd::close() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  fd_ = -1;
}

constexpr const char* kWoken = "the account client is stopping";

namespace {

// Waits until `fd` has one of `events`, the time is up, or `wake_fd` (when given) is readable.
Status wait_for(int fd, short events, std::chrono::milliseconds timeout, int wake_fd) {
  // The second entry is only handed to poll when `wake_fd` is not negative.
  pollfd pfd[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
  int ready;
  do {
    // The count in milliseconds is narrowed to int. A poll interrupted by a signal is retried with
    // the full time-out again.
    ready = ::poll(pfd, wake_fd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return system_error(errno);
  if (ready == 0) return system_error(ETIMEDOUT);
  // A wake is only reported as such when the socket is not also ready.
  if (wake_fd >= 0 && pfd[1].revents != 0) return fail(kWoken);
  return {};
}

}  // namespace

Result<SocketFd> connect_tcp(const std::string& server, std::chrono::milliseconds timeout,
                             int wake_fd) {
  // The last colon separates the port, so an IPv6 address such as "[::1]:443" keeps its inner
  // colons and has its brackets removed below.
  std::size_t colon = server.rfind(':');
  if (colon == std::string::npos) return fail("cannot find the NYRO server");
  std::string host = server.substr(0, colon);
  std::string port = server.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    // With EAI_SYSTEM the cause is in errno, not in the resolver's own code.
    return fail(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  if (found == nullptr) return fail("cannot find the NYRO server");

  // Only the first address returned is tried. The socket is non-blocking so that `connect` returns
  // at once and the wait below bounds it.
  SocketFd socket(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return system_error(errno);
  if (::connect(socket.get(), found->ai_addr, found->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return system_error(errno);
    if (Status ready = wait_for(socket.get(), POLLOUT, timeout, wake_fd); !ready)
      return ready.take_error();
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
      return system_error(errno);
    }
    // The pending connect's own result, for example ECONNREFUSED.
    if (error != 0) return system_error(error);
  }
  int flags = ::fcntl(socket.get(), F_GETFL);
  // Back to blocking mode, so that `send_all` and `recv_exact` wait, bounded only by the socket
  // time-outs.
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return system_error(errno);
  }
  return socket;
}

Status wait_readable(int fd, std::chrono::milliseconds timeout, int wake_fd) {
  return wait_for(fd, POLLIN, timeout, wake_fd);
}

Status send_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // On a blocking socket this comes from SO_SNDTIMEO expiring, so it is reported as a time-out.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return system_error(ETIMEDOUT);
    if (n < 0) return system_error(errno);
    // The loop stops here rather than spinning on a send that made no progress.
    if (n == 0) return fail("the connection wrote nothing");
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

Status recv_exact(int fd, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::recv(fd, out.data() + got, out.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return system_error(ETIMEDOUT);
    if (n < 0) return system_error(errno);
    // A zero-byte read means the peer closed, even partway through the requested bytes.
    if (n == 0) return fail("the connection was closed");
    got += static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

Status set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  // Splits milliseconds for timeval: 1500 ms gives 1 second and 500000 microseconds.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return system_error(errno);
  return {};
}

}  // namespace

Status set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  return set_timeout(fd, SO_RCVTIMEO, timeout);
}

Status set_send_timeout(int fd, std::chrono::milliseconds timeout) {
  return set_timeout(fd, SO_SNDTIMEO, timeout);
}

Result<SocketFd> duplicate(const SocketFd& socket) {
  // The copy is made close-on-exec, like the original socket.
  int fd = ::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return system_error(errno);
  return SocketFd(fd);
}

}  // namespace nyro::cloud
