// The UDP socket of the session protocol, owned by one object.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result.h"
#include "proto/socket_address.h"

namespace nyro::proto {

// One received datagram: its length in the caller's buffer and where it came from.
struct Datagram {
  std::size_t size = 0;
  SocketAddress from;
};

// Owns one socket descriptor and closes it when dropped. Move-only; a second owner of the same
// socket is made with `duplicate`.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // A second descriptor for the same socket (close-on-exec), with an owner of its own.
  Result<Socket> duplicate() const;

  // One datagram to `to`; the whole of `data` or an error.
  Status send_to(std::span<const std::uint8_t> data, const SocketAddress& to) const;
  // Several datagrams to `to`, handed to the system in batches (sendmmsg) instead of one call
  // each. Returns how many went out; the others are lost, as a failing send_to loses its one.
  std::size_t send_many(std::span<const std::span<const std::uint8_t>> datagrams,
                        const SocketAddress& to) const;
  // Waits for one datagram (up to the read time-out). A datagram longer than `buffer` is an
  // error and is lost: it is never handed on cut short.
  Result<Datagram> receive(std::span<std::uint8_t> buffer) const;

  // Zero waits without limit.
  Status set_read_timeout(std::chrono::milliseconds timeout) const;
  Result<SocketAddress> local_address() const;
  // The receive buffer size the system granted.
  int receive_buffer_size() const;
  // Wakes every thread blocked in `receive` on this socket or its duplicates.
  void shutdown() const;

 private:
  int fd_ = -1;
};

// A UDP socket on 0.0.0.0 and `port` (0: any free port), with 8 MiB buffers asked for and
// broadcast switched on. Fails with the system's error text when it cannot be created or bound.
Result<Socket> make_socket(std::uint16_t port);

// The same on a given local address (a forwarder binds 127.0.0.2, tests bind loopback).
Result<Socket> make_socket_at(const SocketAddress& local);

}  // namespace nyro::proto
