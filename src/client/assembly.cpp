/*
 * Rebuilds one encoded frame in a zeroed buffer of count times kChunkBytes. Each data chunk is
 * copied to its index slot, and only the last chunk may be short. Parity chunks are kept by the
 * first index of their group. repair() passes them to proto::repair_group with the stride and
 * frame length that the parity chunks carried. encoded() then gives the prefix that the chunks
 * actually fill.
 */
#include "client/assembly.h"

#include <algorithm>
#include <cstring>

#include "proto/parity.h"

namespace nyro::client {

// The count is widened to size_t before the multiply, so 65,535 chunks cannot overflow 16-bit
// arithmetic.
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
  // With count 3, only index 2 may hold fewer than kChunkBytes bytes; its length then fixes the
  // frame's end.
  if (bytes.size() != proto::kChunkBytes && !last) return false;
  std::memcpy(data_.data() + std::size_t{index} * proto::kChunkBytes, bytes.data(), bytes.size());
  received_[index] = true;
  ++received_count_;
  if (last) last_len_ = bytes.size();
  return true;
}

bool Assembly::add_parity(std::uint16_t first, std::uint32_t frame_len, std::uint16_t stride,
                          std::span<const std::uint8_t> xor_bytes) {
  if (xor_bytes.size() != proto::kChunkBytes) return false;
  for (const auto& p : parity_) {
    if (p.first == first) return false;
  }
  // Each accepted parity chunk overwrites the frame length and stride used by every group.
  frame_len_ = frame_len;
  stride_ = stride;
  Parity entry{first, {}};
  std::memcpy(entry.bytes.data(), xor_bytes.data(), proto::kChunkBytes);
  parity_.push_back(entry);
  return true;
}

std::uint32_t Assembly::repair() {
  if (complete() || parity_.empty()) return 0;
  std::uint32_t rebuilt = 0;
  for (const auto& entry : parity_) {
    auto done =
        proto::repair_group(data_, received_, stride_, entry.first, entry.bytes, frame_len_);
    if (!done) continue;
    // The rebuilt chunk is marked received at once, so a later group in the same pass can count on
    // it.
    received_[done->index] = true;
    ++received_count_;
    if (done->index + 1 == count_) last_len_ = done->length;
    ++rebuilt;
  }
  return rebuilt;
}

std::span<const std::uint8_t> Assembly::encoded() const {
  if (count_ == 0) return {};
  // The size is the full chunks plus the last one's length. The zero-count guard keeps count_ - 1
  // from wrapping.
  std::size_t size = (count_ - 1) * proto::kChunkBytes + last_len_;
  return std::span<const std::uint8_t>(data_).first(std::min(size, data_.size()));
}

}  // namespace nyro::client
