// The client nonces of the hellos that proved a key in this run, kept per token. A hello travels
// in the clear, so anyone on the way can send it again, from any address: a nonce belongs to the
// address its first proven hello came from, and one that admitted a session serves that session
// alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>

#include "proto/key_schedule.h"
#include "proto/socket_address.h"

namespace nyro::host {

class ProvenNonces {
 public:
  // Only a hello that proved a key under a token adds to that token's record, so nobody pushes out
  // the nonces of a token whose key they lack. Within a token, hellos that only proved a key never
  // push out the ones that admitted a session.
  struct Limits {
    std::size_t admitted = 64;  // per token, the oldest going first
    std::size_t proved = 16;    // per token, not (yet) admitted, the oldest going first
    std::size_t tokens = 1024;  // the token least recently proved goes first, unless it is live
  };

  ProvenNonces() = default;
  explicit ProvenNonces(Limits limits) : limits_(limits) {}

  // True for a hello that is a copy: its nonce admitted a session under its token, or proved a key
  // under it from another address than `from`. (The admitted session's own repetitions are
  // answered before this is asked.)
  bool is_copy(std::uint64_t token, const proto::Nonce16& nonce,
               const proto::SocketAddress& from) const;

  // `live` tells the tokens a guest plays under, whose records are never dropped to make room.
  using Live = std::function<bool(std::uint64_t)>;
  // A hello proved a key: its nonce is bound to `from` unless the token's record has it already.
  void proved(std::uint64_t token, const proto::Nonce16& nonce, const proto::SocketAddress& from,
              const Live& live);
  // The hello with `nonce` admitted a session.
  void admitted(std::uint64_t token, const proto::Nonce16& nonce,
                const proto::SocketAddress& from, const Live& live);

 private:
  struct Entry {
    proto::Nonce16 nonce{};
    proto::SocketAddress from;
  };
  struct Record {
    std::deque<Entry> admitted;  // oldest first
    std::deque<Entry> proved;    // oldest first
    std::uint64_t touched = 0;   // when a nonce was last added
  };

  // The record of `token`, made when missing and marked as the latest touched.
  Record& touch(std::uint64_t token);
  // Drops the least recently touched records that are not live, down to the limit.
  void make_room(std::uint64_t keep, const Live& live);

  Limits limits_;
  std::map<std::uint64_t, Record> records_;
  std::uint64_t clock_ = 0;
};

}  // namespace nyro::host
