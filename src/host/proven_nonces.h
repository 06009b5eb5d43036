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
  // What proved a hello's key. An account offer's key proves under any token, so anyone holding
  // one can make proofs without end; a token's own key (paired or made by pairing) proves under
  // that token alone.
  enum class Key { Token, Offer };

  // Within a token, admissions, proofs of its own keys and proofs of offer keys are kept apart, so
  // that no kind pushes out another. Tokens are kept apart the same way, by the highest kind they
  // hold (admissions, then own-key proofs, then offer proofs alone), each kind bounded, the least
  // recently proved that no guest plays under going first: a flood of proofs under new tokens
  // pushes out only tokens that hold nothing more than such proofs. (Each admission needed the
  // owner's consent, an own account's offer, or the PIN while nobody played.)
  struct Limits {
    std::size_t admitted = 64;  // nonces per token, the oldest going first
    std::size_t proved = 16;    // nonces per token and kind of key that admitted no session
    std::size_t tokens = 1024;  // tokens of each kind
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
  // A hello proved `key`: its nonce is bound to `from` unless the token's record has it already.
  void proved(std::uint64_t token, const proto::Nonce16& nonce, const proto::SocketAddress& from,
              Key key, const Live& live);
  // The hello with `nonce` admitted a session.
  void admitted(std::uint64_t token, const proto::Nonce16& nonce, const Live& live);

 private:
  struct Proof {
    proto::Nonce16 nonce{};
    proto::SocketAddress from;
  };
  struct Record {
    std::deque<proto::Nonce16> admitted;  // oldest first
    std::deque<Proof> proved;             // by the token's own keys, oldest first
    std::deque<Proof> offered;            // by offer keys, oldest first
    std::uint64_t touched = 0;            // when a hello under the token last proved a key
  };
  // The highest kind a record holds: 2 admissions, 1 own-key proofs, 0 offer proofs alone.
  static int kind(const Record& record);

  // The record of `token`, made when missing and marked as the latest touched.
  Record& touch(std::uint64_t token);
  // Drops the least recently touched records of one kind that no guest plays under, down to the
  // limit; `keep` stays. Called only when a record joins a kind, as only then can one overflow.
  void make_room(int of_kind, std::uint64_t keep, const Live& live);

  Limits limits_;
  std::map<std::uint64_t, Record> records_;
  std::uint64_t clock_ = 0;
};

}  // namespace nyro::host
