/*
 * Implements the owning UDP socket. make_socket_at opens a datagram socket of the local address's
 * family, asks for large buffers, switches on broadcast and binds it. The Socket it returns then
 * carries every send, receive and option call on that one descriptor, which its destructor or a
 * move assignment closes. Failures come back as errors holding the system's text for errno, so
 * that text must be read right after the call that failed.
 */
#include "proto/socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace nyro::proto {
namespace {

// 8388608 bytes, asked for in each direction; the system may grant less.
constexpr int kBufferBytes = 8 * 1024 * 1024;

Error system_error() { return fail(std::strerror(errno)); }

// As root the FORCE options pass the system's cap (net.core.rmem_max); otherwise the plain
// options get what the cap allows. Failures are ignored: a smaller buffer still works.
void ask_buffer(int fd, int force_option, int plain_option) {
  int size = kBufferBytes;
  if (setsockopt(fd, SOL_SOCKET, force_option, &size, sizeof size) == 0) return;
  setsockopt(fd, SOL_SOCKET, plain_option, &size, sizeof size);
}

}  // namespace

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this check a self-move would close fd_ and then keep the closed number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<Socket> Socket::duplicate() const {
  // Takes the lowest free descriptor number and sets close-on-exec in the same call.
  int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return system_error();
  return Socket(copy);
}

Status Socket::send_to(std::span<const std::uint8_t> data, const SocketAddress& to) const {
  std::size_t length = std::min<std::size_t>(data.size(), INT_MAX);
  ssize_t sent = ::sendto(fd_, data.data(), length, MSG_NOSIGNAL, to.raw(), to.length());
  if (sent < 0) return system_error();
  // A partial count becomes an error, so callers see either the whole datagram sent or a failure.
  if (static_cast<std::size_t>(sent) != data.size()) return fail("datagram sent short");
  return {};
}

std::size_t Socket::send_many(std::span<const std::span<const std::uint8_t>> datagrams,
                              const SocketAddress& to) const {
  constexpr std::size_t kBatch = 64;
  // Both arrays are reused by each batch; each message points at its own iovec and at the shared
  // destination.
  std::array<iovec, kBatch> io{};
  std::array<mmsghdr, kBatch> messages{};
  std::size_t next = 0, went = 0;
  while (next < datagrams.size()) {
    const std::size_t count = std::min(kBatch, datagrams.size() - next);
    for (std::size_t i = 0; i < count; ++i) {
      const auto& d = datagrams[next + i];
      io[i] = iovec{const_cast<std::uint8_t*>(d.data()), d.size()};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_name = const_cast<sockaddr*>(to.raw());
      messages[i].msg_hdr.msg_namelen = to.length();
      messages[i].msg_hdr.msg_iov = &io[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    int done;
    do {
      done = ::sendmmsg(fd_, messages.data(), static_cast<unsigned>(count), MSG_NOSIGNAL);
    } while (done < 0 && errno == EINTR);
    if (done <= 0) {
      // The failing datagram is counted as lost and the loop carries on from the next, so an error
      // hitting every datagram costs one call per datagram.
      ++next;  // the first of the batch cannot go; the ones after it may
      continue;
    }
    // sendmmsg may take fewer than asked: if 40 of 64 go, next moves by 40 and the following batch
    // starts with datagram 40.
    next += static_cast<std::size_t>(done);
    went += static_cast<std::size_t>(done);
  }
  return went;
}

Result<Datagram> Socket::receive(std::span<std::uint8_t> buffer) const {
  sockaddr_storage from{};
  iovec io{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  ssize_t got;
  do {
    got = ::recvmsg(fd_, &message, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return system_error();
  // recvmsg sets MSG_TRUNC in msg_flags when the datagram did not fit; the bytes that did are
  // dropped with it.
  if (message.msg_flags & MSG_TRUNC) return fail("datagram larger than the receive buffer");
  return Datagram{static_cast<std::size_t>(got),
                  SocketAddress(reinterpret_cast<const sockaddr*>(&from), message.msg_namelen)};
}

Status Socket::set_read_timeout(std::chrono::milliseconds timeout) const {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // 1500 ms gives 1 s and 500000 µs; zero gives an all-zero timeval, which SO_RCVTIMEO takes as no
  // limit.
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return system_error();
  return {};
}

Result<SocketAddress> Socket::local_address() const {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return system_error();
  }
  return SocketAddress(reinterpret_cast<const sockaddr*>(&local), length);
}

int Socket::receive_buffer_size() const {
  int size = 0;
  socklen_t length = sizeof size;
  // A failed query reports 0 rather than an error.
  if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) return 0;
  return size;
}

void Socket::shutdown() const { ::shutdown(fd_, SHUT_RDWR); }

Result<Socket> make_socket_at(const SocketAddress& local) {
  int family = local.is_ipv6() ? AF_INET6 : AF_INET;
  // A failed ::socket gives -1, which the Socket holds as invalid and never closes.
  Socket socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!socket.valid()) return system_error();
  ask_buffer(socket.fd(), SO_RCVBUFFORCE, SO_RCVBUF);
  ask_buffer(socket.fd(), SO_SNDBUFFORCE, SO_SNDBUF);
  int on = 1;
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  // The error text is built before the local socket is destroyed, so errno still belongs to bind;
  // leaving closes the unbound descriptor.
  if (::bind(socket.fd(), local.raw(), local.length()) != 0) return system_error();
  return socket;
}

Result<Socket> make_socket(std::uint16_t port) {
  // Address 0 is the IPv4 wildcard 0.0.0.0.
  return make_socket_at(SocketAddress::ipv4(0, port));
}

}  // namespace nyro::proto
