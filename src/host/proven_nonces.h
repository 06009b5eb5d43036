// The client nonces of the hellos that proved a key in this run. A hello travels in the clear, so
// anyone on the way can send it again, from any address: a nonce belongs to the address its first
// proven hello came from, and one that admitted a session serves that session alone.
#pragma once

#include <cstddef>
#include <deque>
#include <map>

#include "proto/key_schedule.h"
#include "proto/socket_address.h"

namespace nyro::host {

class ProvenNonces {
 public:
  // How many of each kind are kept, the oldest going first: nonces that admitted a session, and
  // nonces that proved a key without (yet) admitting one. Only hellos that proved a key are
  // recorded, so nobody without a key can push an entry out.
  static constexpr std::size_t kLimit = 4096;

  explicit ProvenNonces(std::size_t limit = kLimit) : limit_(limit) {}

  // True for a hello that is a copy: its nonce admitted a session before, or proved a key from
  // another address than `from`. (The admitted session's own repetitions are answered before
  // this is asked.)
  bool is_copy(const proto::Nonce16& nonce, const proto::SocketAddress& from) const;
  // A hello with `nonce` from `from` proved a key: the nonce is bound to that address unless it
  // is known already.
  void proved(const proto::Nonce16& nonce, const proto::SocketAddress& from);
  // The hello with `nonce` admitted a session.
  void admitted(const proto::Nonce16& nonce, const proto::SocketAddress& from);

 private:
  struct Entry {
    proto::SocketAddress from;
    bool admitted = false;
  };
  // Drops the oldest of `order` while it holds more than the limit.
  void trim(std::deque<proto::Nonce16>& order);

  std::size_t limit_;
  std::map<proto::Nonce16, Entry> entries_;
  std::deque<proto::Nonce16> proved_order_;    // not admitted, oldest first
  std::deque<proto::Nonce16> admitted_order_;  // oldest first
};

}  // namespace nyro::host
