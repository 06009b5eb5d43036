#include "host/proven_nonces.h"

#include <algorithm>

namespace nyro::host {

namespace {

auto find_proof(const auto& proofs, const proto::Nonce16& nonce) {
  return std::find_if(proofs.begin(), proofs.end(),
                      [&](const auto& proof) { return proof.nonce == nonce; });
}

bool has(const std::deque<proto::Nonce16>& nonces, const proto::Nonce16& nonce) {
  return std::find(nonces.begin(), nonces.end(), nonce) != nonces.end();
}

}  // namespace

bool ProvenNonces::is_copy(std::uint64_t token, const proto::Nonce16& nonce,
                           const proto::SocketAddress& from) const {
  const auto record = records_.find(token);
  if (record == records_.end()) return false;
  if (has(record->second.admitted, nonce)) return true;
  const auto proof = find_proof(record->second.proved, nonce);
  return proof != record->second.proved.end() && !(proof->from == from);
}

void ProvenNonces::proved(std::uint64_t token, const proto::Nonce16& nonce,
                          const proto::SocketAddress& from, const Live& live) {
  Record& record = touch(token);
  if (has(record.admitted, nonce) || find_proof(record.proved, nonce) != record.proved.end())
    return;
  record.proved.push_back({nonce, from});
  if (record.proved.size() > limits_.proved) record.proved.pop_front();
  make_room(!record.admitted.empty(), token, live);
}

void ProvenNonces::admitted(std::uint64_t token, const proto::Nonce16& nonce, const Live& live) {
  Record& record = touch(token);
  if (has(record.admitted, nonce)) return;
  if (auto proof = find_proof(record.proved, nonce); proof != record.proved.end())
    record.proved.erase(proof);
  record.admitted.push_back(nonce);
  if (record.admitted.size() > limits_.admitted) record.admitted.pop_front();
  make_room(true, token, live);
}

ProvenNonces::Record& ProvenNonces::touch(std::uint64_t token) {
  Record& record = records_[token];
  record.touched = ++clock_;
  return record;
}

void ProvenNonces::make_room(bool with_admissions, std::uint64_t keep, const Live& live) {
  const auto of_kind = [&](const Record& record) {
    return record.admitted.empty() != with_admissions;
  };
  for (;;) {
    const auto count = static_cast<std::size_t>(std::count_if(
        records_.begin(), records_.end(), [&](const auto& r) { return of_kind(r.second); }));
    if (count <= limits_.tokens) return;
    auto oldest = records_.end();
    for (auto it = records_.begin(); it != records_.end(); ++it) {
      if (!of_kind(it->second) || it->first == keep || live(it->first)) continue;
      if (oldest == records_.end() || it->second.touched < oldest->second.touched) oldest = it;
    }
    if (oldest == records_.end()) return;  // every other one plays: at most a room's worth
    records_.erase(oldest);
  }
}

}  // namespace nyro::host
