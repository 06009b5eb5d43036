// One video frame being put back together from its chunks, with repair from parity chunks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "proto/messages.h"

namespace nyro::client {

class Assembly {
 public:
  // A frame of `count` chunks, with the flags and capture time of the first chunk seen.
  Assembly(std::uint16_t count, std::uint8_t flags, std::uint64_t capture_us);

  // Takes a data chunk; false when it is a repeat or a short chunk that is not the last.
  bool add_data(std::uint16_t index, std::span<const std::uint8_t> bytes);
  // Takes a parity chunk; false when one for that group came already, or when its stride or
  // frame length differ from the frame's first parity chunk (groups of two different cuts
  // cannot be mixed).
  bool add_parity(std::uint16_t first, std::uint32_t frame_len, std::uint16_t stride,
                  std::span<const std::uint8_t> xor_bytes);
  // Rebuilds every chunk that is the only one missing from a group whose parity is held;
  // returns how many. Only groups that changed since the last call are looked at, and each
  // group is rebuilt at most once, so the repairs of a whole frame cost time linear in its
  // chunks however its chunks arrive.
  std::uint32_t repair();

  bool complete() const { return received_count_ == count_; }
  std::size_t count() const { return count_; }
  std::size_t received_count() const { return received_count_; }
  std::uint64_t capture_us() const { return capture_us_; }
  bool keyframe() const { return keyframe_; }
  bool hevc() const { return hevc_; }
  bool full_color() const { return full_color_; }
  // What the frame holds in memory: its buffer and the parity copies kept for repair.
  std::size_t memory() const { return data_.size() + parity_held_ * proto::kChunkBytes; }
  // The encoded frame; only meaningful once complete.
  std::span<const std::uint8_t> encoded() const;

 private:
  using Slot = std::array<std::uint8_t, proto::kChunkBytes>;

  void chunk_present(std::size_t index);

  std::vector<std::uint8_t> data_;
  std::vector<bool> received_;
  // Per parity group, once the first parity chunk gave the stride: the members still missing,
  // whether its parity chunk came, and its bytes while they can still help. A group's parity
  // is dropped once the group is whole.
  std::vector<std::uint32_t> missing_;
  std::vector<bool> parity_seen_;
  std::vector<std::unique_ptr<Slot>> parity_;
  std::size_t parity_held_ = 0;
  std::vector<std::size_t> ready_;  // groups that may be repairable now
  std::size_t received_count_ = 0;
  std::size_t count_ = 0;
  std::size_t last_len_ = 0;
  std::uint64_t capture_us_ = 0;
  std::uint64_t frame_len_ = 0;
  std::size_t stride_ = 0;
  bool keyframe_ = false;
  bool hevc_ = false;
  bool full_color_ = false;
};

}  // namespace nyro::client
