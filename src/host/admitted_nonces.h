// The client nonces of the hellos that admitted a session in this run. A hello travels in the
// clear, so anyone on the way can send it again: one that carries such a nonce is a copy, unless
// it is the live session's own repetition.
#pragma once

#include <cstddef>
#include <deque>
#include <set>

#include "proto/key_schedule.h"

namespace nyro::host {

class AdmittedNonces {
 public:
  // The latest admissions kept; only hellos that proved a key are admitted, so nobody without a
  // key can push an entry out.
  static constexpr std::size_t kLimit = 4096;

  explicit AdmittedNonces(std::size_t limit = kLimit) : limit_(limit) {}

  // Records the nonce of a hello that was just admitted; the oldest goes when the record is full.
  void add(const proto::Nonce16& nonce);
  bool contains(const proto::Nonce16& nonce) const { return seen_.contains(nonce); }

 private:
  std::size_t limit_;
  std::deque<proto::Nonce16> order_;  // oldest first
  std::set<proto::Nonce16> seen_;
};

}  // namespace nyro::host
