// One TCP connection's descriptor and the few socket calls the account link makes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"

namespace nyro::cloud {

// Owns one socket descriptor. Closing shuts the connection down first, so that a read blocked
// on another descriptor of the same connection wakes up.
class SocketFd {
 public:
  SocketFd() = default;
  explicit SocketFd(int fd) : fd_(fd) {}
  SocketFd(SocketFd&& other) noexcept : fd_(other.release()) {}
  SocketFd& operator=(SocketFd&& other) noexcept;
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  ~SocketFd() { close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void close();

 private:
  int fd_ = -1;
};

// Resolves "host:port" (an IPv6 address may be written in brackets) and connects to the first
// address found, waiting at most `timeout`; with `wake_fd`, the wait also ends (as a failure)
// when that descriptor becomes readable.
Result<SocketFd> connect_tcp(const std::string& server, std::chrono::milliseconds timeout,
                             int wake_fd = -1);

// Waits until `fd` has something to read, at most `timeout`; fails on the time-out and when
// `wake_fd` (if any) becomes readable first.
Status wait_readable(int fd, std::chrono::milliseconds timeout, int wake_fd = -1);

// Sends all bytes, continuing after partial sends; never raises SIGPIPE.
Status send_all(int fd, std::span<const std::uint8_t> bytes);

// Reads exactly out.size() bytes; the connection ending first is an error.
Status recv_exact(int fd, std::span<std::uint8_t> out);

// A receive time-out for the socket; zero removes it.
Status set_receive_timeout(int fd, std::chrono::milliseconds timeout);
// A send time-out for the socket: a send that cannot go on for that long fails.
Status set_send_timeout(int fd, std::chrono::milliseconds timeout);

// A second descriptor of the same socket.
Result<SocketFd> duplicate(const SocketFd& socket);

}  // namespace nyro::cloud
