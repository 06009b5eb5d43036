/*
 * Cuts an encoded frame into 1,200-byte video chunks, optionally followed by XOR parity chunks,
 * and rebuilds a lost chunk on the receiving side. The chunks are split into interleaved groups:
 * group g holds chunks g, g + stride, g + 2·stride, and so on. Each group gets one parity chunk
 * holding the XOR of its members, with short chunks counted as zero-padded. cut_frame hands every
 * datagram to a callback, reusing one buffer for all of them. repair_group works on a receive
 * buffer where chunk i sits at offset i * 1200, and it can restore one missing member per group.
 */
#include "proto/parity.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace nyro::proto {
namespace {

std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

}  // namespace

// An empty frame still counts as one chunk; 2,500 bytes give 3. Beyond kMaxChunks there is
// nothing.
std::optional<std::uint16_t> chunk_count(std::size_t length) {
  std::size_t count = std::max<std::size_t>(1, ceil_div(length, kChunkBytes));
  if (count > kMaxChunks) return std::nullopt;
  return static_cast<std::uint16_t>(count);
}

// For example, 10 chunks give 3 groups for a keyframe and 2 otherwise. Keyframes get more groups,
// so each parity chunk covers fewer chunks.
std::uint16_t parity_stride(std::uint16_t count, bool keyframe) {
  return static_cast<std::uint16_t>(ceil_div(count, keyframe ? 4 : 8));
}

std::vector<std::uint16_t> parity_group(std::uint16_t count, std::uint16_t stride,
                                        std::uint16_t group) {
  std::vector<std::uint16_t> members;
  // Using a step of at least 1 keeps a zero stride from looping forever. For example, count 10,
  // stride 3, group 1 gives 1, 4, 7.
  std::size_t step = std::max<std::size_t>(stride, 1);
  for (std::size_t i = group; i < count; i += step)
    members.push_back(static_cast<std::uint16_t>(i));
  return members;
}

// Returns the number of datagrams emitted, or 0 when the frame needs too many chunks. Each emitted
// span views `buffer` and is overwritten by the next chunk.
std::size_t cut_frame(std::uint32_t frame, std::uint8_t flags, std::uint64_t capture_us,
                      std::span<const std::uint8_t> data, bool parity,
                      std::vector<std::uint8_t>& buffer,
                      const std::function<void(std::span<const std::uint8_t>)>& emit) {
  std::optional<std::uint16_t> counted = chunk_count(data.size());
  if (!counted) return 0;
  const std::uint16_t count = *counted;
  // The buffer is sized for the larger kind, 1,223 bytes, so both chunk kinds fit.
  if (buffer.size() < ParityChunk::kSize) buffer.resize(ParityChunk::kSize);
  // The caller's parity bit is cleared so that the data chunks parse as VideoChunk.
  flags = static_cast<std::uint8_t>(flags & ~ChunkFlags::Parity);
  std::size_t sent = 0;

  for (std::size_t i = 0, offset = 0; offset < data.size(); ++i, offset += kChunkBytes) {
    VideoChunk chunk{ChunkHeader{frame, static_cast<std::uint16_t>(i), count, flags, capture_us},
                     data.subspan(offset, std::min(kChunkBytes, data.size() - offset))};
    chunk.write(buffer);
    emit(std::span<const std::uint8_t>(buffer.data(), chunk.size()));
    ++sent;
  }
  if (!parity) return sent;

  const std::uint16_t stride = parity_stride(count, (flags & ChunkFlags::Keyframe) != 0);
  const auto parity_flags = static_cast<std::uint8_t>(flags | ChunkFlags::Parity);
  std::array<std::uint8_t, kChunkBytes> acc;
  for (std::uint16_t g = 0; g < stride; ++g) {
    acc.fill(0);
    // A short last chunk is XORed over its real length only, which equals padding it with zeros.
    for (std::size_t i = g; i < count; i += stride) {
      const std::size_t offset = i * kChunkBytes;
      if (offset >= data.size()) break;
      const std::size_t n = std::min(kChunkBytes, data.size() - offset);
      const std::uint8_t* src = data.data() + offset;
      for (std::size_t k = 0; k < n; ++k) acc[k] ^= src[k];
    }
    // frame_len lets the receiver work out the length of a rebuilt last chunk.
    ParityChunk chunk{ChunkHeader{frame, g, count, parity_flags, capture_us},
                      static_cast<std::uint32_t>(data.size()), stride, acc};
    chunk.write(buffer);
    emit(std::span<const std::uint8_t>(buffer.data(), ParityChunk::kSize));
    ++sent;
  }
  return sent;
}

std::optional<Rebuilt> repair_group(std::span<std::uint8_t> data, const std::vector<bool>& present,
                                    std::size_t stride, std::size_t group,
                                    std::span<const std::uint8_t> xor_bytes,
                                    std::uint64_t frame_length) {
  const std::size_t count = present.size();
  if (stride == 0) stride = 1;
  // Each slot is read whole, so the tail of a short last chunk that is present must hold zeros for
  // the XOR to match.
  if (xor_bytes.size() != kChunkBytes || data.size() < count * kChunkBytes) return std::nullopt;

  std::optional<std::size_t> missing;
  for (std::size_t i = group; i < count; i += stride) {
    if (present[i]) continue;
    // A single XOR can recover only one unknown; with two losses the group cannot help.
    if (missing) return std::nullopt;  // two losses: this group cannot help
    missing = i;
  }
  if (!missing) return std::nullopt;

  const std::size_t m = *missing;
  std::size_t length = kChunkBytes;
  // For example, with count 3, a frame of 2,500 bytes and m = 2, start is 2,400 and rest is 100. A
  // rest of 0 or more than 1,200 means frame_length does not fit count.
  if (m + 1 == count) {
    const std::uint64_t start = static_cast<std::uint64_t>(m) * kChunkBytes;
    if (frame_length < start) return std::nullopt;
    const std::uint64_t rest = frame_length - start;
    if (rest < 1 || rest > kChunkBytes) return std::nullopt;
    length = static_cast<std::size_t>(rest);
  }

  std::uint8_t rebuilt[kChunkBytes];
  std::memcpy(rebuilt, xor_bytes.data(), kChunkBytes);
  for (std::size_t i = group; i < count; i += stride) {
    if (i == m) continue;
    const std::uint8_t* slot = data.data() + i * kChunkBytes;
    for (std::size_t k = 0; k < kChunkBytes; ++k) rebuilt[k] ^= slot[k];
  }
  std::uint8_t* target = data.data() + m * kChunkBytes;
  std::memcpy(target, rebuilt, length);
  // Zeroing the tail keeps the slot consistent with the zero-padding that later repairs rely on.
  std::memset(target + length, 0, kChunkBytes - length);
  return Rebuilt{m, length};
}

}  // namespace nyro::proto
