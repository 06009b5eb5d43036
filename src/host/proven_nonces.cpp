#include "host/proven_nonces.h"

#include <algorithm>

namespace nyro::host {

namespace {

template <class Queue>
auto find(Queue& queue, const proto::Nonce16& nonce) {
  return std::find_if(queue.begin(), queue.end(), [&](const auto& e) { return e.nonce == nonce; });
}

template <class Queue>
void keep_latest(Queue& queue, std::size_t limit) {
  while (queue.size() > limit) queue.pop_front();
}

}  // namespace

bool ProvenNonces::is_copy(std::uint64_t token, const proto::Nonce16& nonce,
                           const proto::SocketAddress& from) const {
  const auto record = records_.find(token);
  if (record == records_.end()) return false;
  if (find(record->second.admitted, nonce) != record->second.admitted.end()) return true;
  const auto proved = find(record->second.proved, nonce);
  return proved != record->second.proved.end() && !(proved->from == from);
}

void ProvenNonces::proved(std::uint64_t token, const proto::Nonce16& nonce,
                          const proto::SocketAddress& from, const Live& live) {
  Record& record = touch(token);
  if (find(record.admitted, nonce) == record.admitted.end() &&
      find(record.proved, nonce) == record.proved.end()) {
    record.proved.push_back({nonce, from});
    keep_latest(record.proved, limits_.proved);
  }
  make_room(token, live);
}

void ProvenNonces::admitted(std::uint64_t token, const proto::Nonce16& nonce,
                            const proto::SocketAddress& from, const Live& live) {
  Record& record = touch(token);
  if (find(record.admitted, nonce) == record.admitted.end()) {
    if (auto proved = find(record.proved, nonce); proved != record.proved.end())
      record.proved.erase(proved);
    record.admitted.push_back({nonce, from});
    keep_latest(record.admitted, limits_.admitted);
  }
  make_room(token, live);
}

ProvenNonces::Record& ProvenNonces::touch(std::uint64_t token) {
  Record& record = records_[token];
  record.touched = ++clock_;
  return record;
}

void ProvenNonces::make_room(std::uint64_t keep, const Live& live) {
  while (records_.size() > limits_.tokens) {
    auto oldest = records_.end();
    for (auto it = records_.begin(); it != records_.end(); ++it) {
      if (it->first == keep || live(it->first)) continue;
      if (oldest == records_.end() || it->second.touched < oldest->second.touched) oldest = it;
    }
    if (oldest == records_.end()) return;  // every other token plays: at most a room's worth
    records_.erase(oldest);
  }
}

}  // namespace nyro::host
