// One video frame being put back together from its chunks, with repair from parity chunks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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
  // Takes a parity chunk; false when a parity chunk for that group is held already.
  bool add_parity(std::uint16_t first, std::uint32_t frame_len, std::uint16_t stride,
                  std::span<const std::uint8_t> xor_bytes);
  // Rebuilds every chunk that is the only one missing from a parity group; returns how many.
  std::uint32_t repair();

  bool complete() const { return received_count_ == count_; }
  std::size_t count() const { return count_; }
  std::size_t received_count() const { return received_count_; }
  std::uint64_t capture_us() const { return capture_us_; }
  bool keyframe() const { return keyframe_; }
  bool hevc() const { return hevc_; }
  bool full_color() const { return full_color_; }
  // The buffer's size: what the frame holds in memory.
  std::size_t capacity() const { return data_.size(); }
  // The encoded frame; only meaningful once complete.
  std::span<const std::uint8_t> encoded() const;

 private:
  struct Parity {
    std::size_t first;
    std::array<std::uint8_t, proto::kChunkBytes> bytes;
  };

  std::vector<std::uint8_t> data_;
  std::vector<bool> received_;
  std::vector<Parity> parity_;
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
