/*
 * Keeps, per token, the nonces of hellos that proved a key or admitted a session. is_copy looks
 * them up, and proved and admitted record them. A record ranks by kind. Whenever it enters a kind,
 * make_room drops the least recently touched records of that kind, skipping the token itself and
 * tokens with a live guest, until the count fits limits_.tokens. A counter advanced by touch
 * orders records by recency.
 */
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

int ProvenNonces::kind(const Record& record) {
  // Admissions outrank proofs: one admission makes a record kind 2, however many proofs it holds.
  if (!record.admitted.empty()) return 2;
  return record.proved.empty() ? 0 : 1;
}

bool ProvenNonces::is_copy(std::uint64_t token, const proto::Nonce16& nonce,
                           const proto::SocketAddress& from) const {
  const auto record = records_.find(token);
  if (record == records_.end()) return false;
  // An admitted nonce counts as a copy from every address, including the one it first came from.
  if (has(record->second.admitted, nonce)) return true;
  for (const auto* proofs : {&record->second.proved, &record->second.offered}) {
    const auto proof = find_proof(*proofs, nonce);
    // Only the first list holding the nonce decides: it is a copy unless it comes from the address
    // bound to it.
    if (proof != proofs->end()) return !(proof->from == from);
  }
  return false;
}

void ProvenNonces::proved(std::uint64_t token, const proto::Nonce16& nonce,
                          const proto::SocketAddress& from, Key key, const Live& live) {
  // This is checked before touch, which would create the record.
  const bool fresh = !records_.contains(token);
  Record& record = touch(token);
  // A nonce already held anywhere in the record keeps its first address; the touch above still
  // updates the record's recency.
  if (has(record.admitted, nonce) || find_proof(record.proved, nonce) != record.proved.end() ||
      find_proof(record.offered, nonce) != record.offered.end())
    return;
  // A new record gets -1, so its first nonce always counts as joining a kind and may trigger
  // trimming.
  const int was = fresh ? -1 : kind(record);
  auto& proofs = key == Key::Token ? record.proved : record.offered;
  proofs.push_back({nonce, from});
  // Each deque is bounded on its own: with proved = 16, the 17th proof of one key kind drops that
  // kind's oldest.
  if (proofs.size() > limits_.proved) proofs.pop_front();
  if (kind(record) != was) make_room(kind(record), token, live);
}

void ProvenNonces::admitted(std::uint64_t token, const proto::Nonce16& nonce, const Live& live) {
  const bool fresh = !records_.contains(token);
  Record& record = touch(token);
  if (has(record.admitted, nonce)) return;
  const int was = fresh ? -1 : kind(record);
  // The nonce moves from the proof lists to the admitted list, so the record holds it in one place
  // only.
  for (auto* proofs : {&record.proved, &record.offered})
    if (auto proof = find_proof(*proofs, nonce); proof != proofs->end()) proofs->erase(proof);
  record.admitted.push_back(nonce);
  if (record.admitted.size() > limits_.admitted) record.admitted.pop_front();
  // E.g. a record holding only offer proofs (kind 0) that gains an admission becomes kind 2, so
  // the admitted kind is trimmed.
  if (kind(record) != was) make_room(kind(record), token, live);
}

ProvenNonces::Record& ProvenNonces::touch(std::uint64_t token) {
  Record& record = records_[token];
  // clock_ rises on every touch, so a lower touched value always means an older touch, and no two
  // records share one.
  record.touched = ++clock_;
  return record;
}

void ProvenNonces::make_room(int of_kind, std::uint64_t keep, const Live& live) {
  for (;;) {
    const auto count = static_cast<std::size_t>(std::count_if(
        records_.begin(), records_.end(), [&](const auto& r) { return kind(r.second) == of_kind; }));
    // The kind is counted afresh on each pass, and each count walks all records.
    if (count <= limits_.tokens) return;
    auto oldest = records_.end();
    for (auto it = records_.begin(); it != records_.end(); ++it) {
      if (kind(it->second) != of_kind || it->first == keep || live(it->first)) continue;
      if (oldest == records_.end() || it->second.touched < oldest->second.touched) oldest = it;
    }
    if (oldest == records_.end()) return;  // every other one plays: at most a room's worth
    // One record goes per pass; the loop counts again until the limit holds or nothing can be
    // dropped.
    records_.erase(oldest);
  }
}

}  // namespace nyro::host
