// Cutting an encoded video frame into numbered chunks with XOR parity, and rebuilding one lost
// chunk of a parity group. Pure functions: the host cuts and sends, the player reassembles and
// repairs; neither side touches a socket here. The chunk layouts are in proto/messages.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "proto/messages.h"

namespace nyro::proto {

// A frame needing more chunks than this is not sent at all.
inline constexpr std::size_t kMaxChunks = 65535;

// Data chunks for a frame of `length` bytes: ceil(length / 1200), at least 1; nothing when the
// frame would need more than 65535.
std::optional<std::uint16_t> chunk_count(std::size_t length);

// The parity stride n, which is also the number of parity chunks: ceil(count / 4) for a keyframe,
// ceil(count / 8) otherwise.
std::uint16_t parity_stride(std::uint16_t count, bool keyframe);

// The data chunks that parity group `group` covers: group, group + stride, ... below count.
std::vector<std::uint16_t> parity_group(std::uint16_t count, std::uint16_t stride,
                                        std::uint16_t group);

// Cuts one frame into data chunk payloads followed, when `parity` is on, by its parity chunk
// payloads, handing each to `emit` in sending order. `buffer` is reused for every payload (it
// grows to 1223 bytes once); each payload is only valid during its `emit` call. An empty frame
// emits no data chunk (but, with parity, one all-zero parity chunk); a frame over 65535 chunks
// emits nothing. Returns the number of payloads emitted.
std::size_t cut_frame(std::uint32_t frame, std::uint8_t flags, std::uint64_t capture_us,
                      std::span<const std::uint8_t> data, bool parity,
                      std::vector<std::uint8_t>& buffer,
                      const std::function<void(std::span<const std::uint8_t>)>& emit);

// One chunk rebuilt by `repair_group`.
struct Rebuilt {
  std::size_t index = 0;
  std::size_t length = 0;
};

// Rebuilds the one missing member of a parity group inside a frame being reassembled.
//   data: count × 1200 bytes, chunk i at i × 1200; slots of absent chunks hold zeros, and a
//         short last chunk is zero-padded to 1200;
//   present: one flag per chunk (count entries);
//   stride, group: from the parity chunk (stride 0 counts as 1);
//   xor_bytes: the parity chunk's 1200 bytes;
//   frame_length: the frame's total length (from a parity chunk), needed only when the missing
//         chunk is the last one.
// When exactly one member is missing and its length is known, writes its bytes into its slot
// (zeros after its length) and returns its index and length; the caller marks it present.
// Otherwise changes nothing: two losses in one group cannot be repaired.
std::optional<Rebuilt> repair_group(std::span<std::uint8_t> data, const std::vector<bool>& present,
                                    std::size_t stride, std::size_t group,
                                    std::span<const std::uint8_t> xor_bytes,
                                    std::uint64_t frame_length);

}  // namespace nyro::proto
