/*
 * Rebuilds one frame from fixed-size chunks in a zeroed buffer, where chunk i sits at i ×
 * kChunkBytes and only the last may be short. The first parity chunk fixes the stride, after which
 * chunk i belongs to group i % stride. chunk_present keeps each group's missing count, queues a
 * group in ready_ when it is down to one gap with parity held, and frees that parity once the
 * group is whole. repair drains the queue through proto::repair_group.
 */
#include "client/receive/assembly.h"

#include <algorithm>
#include <cstring>

#include "proto/parity.h"

namespace nyro::client {

Assembly::Assembly(std::uint16_t count, std::uint8_t flags, std::uint64_t capture_us)
    : data_(std::size_t{count} * proto::kChunkBytes, 0),
      received_(count, false),
      count_(count),
      capture_us_(capture_us),
      keyframe_(flags & proto::ChunkFlags::Keyframe),
      hevc_(flags & proto::ChunkFlags::Hevc),
      full_color_(flags & proto::ChunkFlags::FullColor) {}

bool Assembly::add_data(std::uint16_t index, std::span<const std::uint8_t> bytes) {
  if (index >= count_ || received_[index] || bytes.empty() || bytes.size() > proto::kChunkBytes) {
    return false;
  }
  bool last = std::size_t{index} + 1 == count_;
  // Only the last chunk may be short, and its length is kept so that encoded() can trim the
  // buffer.
  if (bytes.size() != proto::kChunkBytes && !last) return false;
  std::memcpy(data_.data() + std::size_t{index} * proto::kChunkBytes, bytes.data(), bytes.size());
  if (last) last_len_ = bytes.size();
  chunk_present(index);
  return true;
}

void Assembly::chunk_present(std::size_t index) {
  received_[index] = true;
  ++received_count_;
  // Before any parity chunk there are no groups yet; add_parity counts the gaps when the stride
  // arrives.
  if (stride_ == 0) return;
  const std::size_t group = index % stride_;
  const std::uint32_t left = --missing_[group];
  // With stride 4 and chunks 2 and 6 missing, the arrival of chunk 6 leaves group 2 one short, so
  // it is queued if its parity is held.
  if (left == 1 && parity_[group]) ready_.push_back(group);
  if (left == 0 && parity_[group]) {
    parity_[group].reset();
    --parity_held_;
  }
}

bool Assembly::add_parity(std::uint16_t first, std::uint32_t frame_len, std::uint16_t stride,
                          std::span<const std::uint8_t> xor_bytes) {
  if (xor_bytes.size() != proto::kChunkBytes || stride == 0 || first >= stride) return false;
  if (stride_ == 0) {
    // The first parity chunk fixes the frame's groups: count what each one is missing.
    stride_ = stride;
    frame_len_ = frame_len;
    missing_.assign(stride_, 0);
    parity_seen_.assign(stride_, false);
    parity_.resize(stride_);
    for (std::size_t i = 0; i < count_; ++i) {
      if (!received_[i]) ++missing_[i % stride_];
    }
  } else if (stride != stride_ || frame_len != frame_len_) {
    return false;
  }
  if (parity_seen_[first]) return false;
  parity_seen_[first] = true;
  // A whole group needs no parity, and a group missing two or more is kept for later.
  if (missing_[first] == 0) return true;
  parity_[first] = std::make_unique<Slot>();
  std::memcpy(parity_[first]->data(), xor_bytes.data(), proto::kChunkBytes);
  ++parity_held_;
  if (missing_[first] == 1) ready_.push_back(first);
  return true;
}

std::uint32_t Assembly::repair() {
  std::uint32_t rebuilt = 0;
  // Groups do not overlap, so a rebuilt chunk never makes another group repairable.
  std::vector<std::size_t> groups;
  // Swapping empties the queue, so each queued entry is looked at once.
  groups.swap(ready_);
  for (std::size_t group : groups) {
    // Entries can be stale: the group may have been filled since it was queued, or its parity
    // already dropped.
    if (missing_[group] != 1 || !parity_[group]) continue;
    auto done = proto::repair_group(data_, received_, stride_, group, *parity_[group], frame_len_);
    // Without a rebuild the frame length rules the last chunk out for good.
    parity_[group].reset();
    --parity_held_;
    if (!done) continue;
    // A rebuilt last chunk takes the length that repair_group reports, so that encoded() trims the
    // frame correctly.
    if (done->index + 1 == count_) last_len_ = done->length;
    chunk_present(done->index);
    ++rebuilt;
  }
  return rebuilt;
}

std::span<const std::uint8_t> Assembly::encoded() const {
  if (count_ == 0) return {};
  // Three chunks with a last_len_ of 100 give 2 × kChunkBytes + 100 bytes, and the min keeps the
  // span inside the buffer.
  std::size_t size = (count_ - 1) * proto::kChunkBytes + last_len_;
  return std::span<const std::uint8_t>(data_).first(std::min(size, data_.size()));
}

}  // namespace nyro::client
