// Cutting an encoded video frame into numbered chunks with XOR parity, and rebuilding one lost
// chunk of a parity group. Pure functions: the host cuts and sends, the player reassembles and
// repairs; neither side touches a socket here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace nyro::proto {

// Frame bytes per data chunk; every parity chunk carries exactly this many XOR bytes.
inline constexpr std::size_t kChunkData = 1200;
// frame number u32, index u16, count u16, flags u8, capture time u64.
inline constexpr std::size_t kChunkHeader = 17;
// The chunk header, then frame length u32 and stride u16.
inline constexpr std::size_t kParityHeader = kChunkHeader + 6;
// The largest video datagram payload: the chunk header and a full chunk.
inline constexpr std::size_t kMaxDataChunk = kChunkHeader + kChunkData;  // 1217
// A parity datagram payload is always exactly this long.
inline constexpr std::size_t kParityChunk = kParityHeader + kChunkData;  // 1223
// A frame needing more chunks than this is not sent at all.
inline constexpr std::size_t kMaxChunks = 65535;

// Flag bits of both chunk kinds.
inline constexpr std::uint8_t kFlagKeyframe = 0x01;
inline constexpr std::uint8_t kFlagHevc = 0x02;
inline constexpr std::uint8_t kFlagFullColor = 0x04;
inline constexpr std::uint8_t kFlagParity = 0x08;

// Data chunks for a frame of `length` bytes: ceil(length / 1200), at least 1; nothing when the
// frame would need more than 65535.
std::optional<std::uint16_t> chunk_count(std::size_t length);

// The parity stride n, which is also the number of parity chunks: ceil(count / 4) for a keyframe,
// ceil(count / 8) otherwise.
std::uint16_t parity_stride(std::uint16_t count, bool keyframe);

// The data chunks that parity group `group` covers: group, group + stride, ... below count.
std::vector<std::uint16_t> parity_group(std::uint16_t count, std::uint16_t stride,
                                        std::uint16_t group);

// The header fields shared by data and parity chunks.
struct ChunkHeader {
  std::uint32_t frame = 0;
  std::uint16_t index = 0;  // chunk index, or the group for a parity chunk
  std::uint16_t count = 0;  // data chunks of the frame
  std::uint8_t flags = 0;
  std::uint64_t capture_us = 0;
};

// One data chunk as read from a datagram payload; `data` points into that payload.
struct DataChunk {
  ChunkHeader header;
  std::span<const std::uint8_t> data;
};

// One parity chunk as read from a datagram payload; `xor_bytes` points into that payload.
struct ParityChunk {
  ChunkHeader header;
  std::uint32_t frame_length = 0;
  std::uint16_t stride = 0;
  std::span<const std::uint8_t> xor_bytes;  // always 1200 bytes
};

// Whether a payload of the video kind is a parity chunk (flag bit 3 set).
bool is_parity_payload(std::span<const std::uint8_t> payload);

// Reads a data chunk: at least one data byte and at most 1200, count >= 1, index < count, parity
// bit clear. Anything else gives nothing.
std::optional<DataChunk> read_data_chunk(std::span<const std::uint8_t> payload);

// Reads a parity chunk: exactly 1223 bytes, parity bit set, count >= 1, 1 <= stride <= count and
// group < stride. Anything else gives nothing.
std::optional<ParityChunk> read_parity_chunk(std::span<const std::uint8_t> payload);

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
