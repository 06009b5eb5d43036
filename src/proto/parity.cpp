#include "proto/parity.h"

#include <algorithm>
#include <cstring>

namespace nyro::proto {
namespace {

void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t get_u32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void put_header(std::uint8_t* p, const ChunkHeader& h) {
  put_u32(p, h.frame);
  put_u16(p + 4, h.index);
  put_u16(p + 6, h.count);
  p[8] = h.flags;
  put_u64(p + 9, h.capture_us);
}

ChunkHeader get_header(const std::uint8_t* p) {
  return ChunkHeader{get_u32(p), get_u16(p + 4), get_u16(p + 6), p[8], get_u64(p + 9)};
}

std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

}  // namespace

std::optional<std::uint16_t> chunk_count(std::size_t length) {
  std::size_t count = std::max<std::size_t>(1, ceil_div(length, kChunkData));
  if (count > kMaxChunks) return std::nullopt;
  return static_cast<std::uint16_t>(count);
}

std::uint16_t parity_stride(std::uint16_t count, bool keyframe) {
  return static_cast<std::uint16_t>(ceil_div(count, keyframe ? 4 : 8));
}

std::vector<std::uint16_t> parity_group(std::uint16_t count, std::uint16_t stride,
                                        std::uint16_t group) {
  std::vector<std::uint16_t> members;
  std::size_t step = std::max<std::size_t>(stride, 1);
  for (std::size_t i = group; i < count; i += step)
    members.push_back(static_cast<std::uint16_t>(i));
  return members;
}

bool is_parity_payload(std::span<const std::uint8_t> payload) {
  return payload.size() > 8 && (payload[8] & kFlagParity) != 0;
}

std::optional<DataChunk> read_data_chunk(std::span<const std::uint8_t> payload) {
  if (payload.size() <= kChunkHeader || payload.size() > kMaxDataChunk) return std::nullopt;
  ChunkHeader h = get_header(payload.data());
  if (h.count == 0 || h.index >= h.count || (h.flags & kFlagParity) != 0) return std::nullopt;
  return DataChunk{h, payload.subspan(kChunkHeader)};
}

std::optional<ParityChunk> read_parity_chunk(std::span<const std::uint8_t> payload) {
  if (payload.size() != kParityChunk) return std::nullopt;
  ChunkHeader h = get_header(payload.data());
  std::uint32_t length = get_u32(payload.data() + kChunkHeader);
  std::uint16_t stride = get_u16(payload.data() + kChunkHeader + 4);
  if ((h.flags & kFlagParity) == 0 || h.count == 0 || stride == 0 || stride > h.count ||
      h.index >= stride)
    return std::nullopt;
  return ParityChunk{h, length, stride, payload.subspan(kParityHeader)};
}

std::size_t cut_frame(std::uint32_t frame, std::uint8_t flags, std::uint64_t capture_us,
                      std::span<const std::uint8_t> data, bool parity,
                      std::vector<std::uint8_t>& buffer,
                      const std::function<void(std::span<const std::uint8_t>)>& emit) {
  std::optional<std::uint16_t> counted = chunk_count(data.size());
  if (!counted) return 0;
  const std::uint16_t count = *counted;
  if (buffer.size() < kParityChunk) buffer.resize(kParityChunk);
  std::uint8_t* out = buffer.data();
  flags = static_cast<std::uint8_t>(flags & ~kFlagParity);
  std::size_t sent = 0;

  for (std::size_t i = 0, offset = 0; offset < data.size(); ++i, offset += kChunkData) {
    std::size_t n = std::min(kChunkData, data.size() - offset);
    put_header(out, ChunkHeader{frame, static_cast<std::uint16_t>(i), count, flags, capture_us});
    std::memcpy(out + kChunkHeader, data.data() + offset, n);
    emit(std::span<const std::uint8_t>(out, kChunkHeader + n));
    ++sent;
  }
  if (!parity) return sent;

  const std::uint16_t stride = parity_stride(count, (flags & kFlagKeyframe) != 0);
  const std::uint8_t parity_flags = static_cast<std::uint8_t>(flags | kFlagParity);
  for (std::uint16_t g = 0; g < stride; ++g) {
    put_header(out, ChunkHeader{frame, g, count, parity_flags, capture_us});
    put_u32(out + kChunkHeader, static_cast<std::uint32_t>(data.size()));
    put_u16(out + kChunkHeader + 4, stride);
    std::uint8_t* acc = out + kParityHeader;
    std::memset(acc, 0, kChunkData);
    for (std::size_t i = g; i < count; i += stride) {
      std::size_t offset = i * kChunkData;
      if (offset >= data.size()) break;
      std::size_t n = std::min(kChunkData, data.size() - offset);
      const std::uint8_t* src = data.data() + offset;
      for (std::size_t k = 0; k < n; ++k) acc[k] ^= src[k];
    }
    emit(std::span<const std::uint8_t>(out, kParityChunk));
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
  if (xor_bytes.size() != kChunkData || data.size() < count * kChunkData) return std::nullopt;

  std::optional<std::size_t> missing;
  for (std::size_t i = group; i < count; i += stride) {
    if (present[i]) continue;
    if (missing) return std::nullopt;  // two losses: this group cannot help
    missing = i;
  }
  if (!missing) return std::nullopt;

  const std::size_t m = *missing;
  std::size_t length = kChunkData;
  if (m + 1 == count) {
    const std::uint64_t start = static_cast<std::uint64_t>(m) * kChunkData;
    if (frame_length < start) return std::nullopt;
    const std::uint64_t rest = frame_length - start;
    if (rest < 1 || rest > kChunkData) return std::nullopt;
    length = static_cast<std::size_t>(rest);
  }

  std::uint8_t rebuilt[kChunkData];
  std::memcpy(rebuilt, xor_bytes.data(), kChunkData);
  for (std::size_t i = group; i < count; i += stride) {
    if (i == m) continue;
    const std::uint8_t* slot = data.data() + i * kChunkData;
    for (std::size_t k = 0; k < kChunkData; ++k) rebuilt[k] ^= slot[k];
  }
  std::uint8_t* target = data.data() + m * kChunkData;
  std::memcpy(target, rebuilt, length);
  std::memset(target + length, 0, kChunkData - length);
  return Rebuilt{m, length};
}

}  // namespace nyro::proto
