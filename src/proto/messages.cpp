/*
 * Encodes and decodes the sealed message payloads at fixed little-endian byte offsets, using
 * store_le to write and load_le to read. Writers either fill a caller's buffer or return a fresh
 * array or crypto::Bytes. Each parser checks the payload's length, and for video and parity chunks
 * the header's rules, before it reads anything. Spans in a parsed message view the payload itself,
 * so that payload must outlive the message. Video and parity chunks both start with the same
 * ChunkHeader, so the chunk writers and parsers call ChunkHeader's write and read first.
 */
#include "proto/messages.h"

#include <algorithm>
#include <cstring>

#include "proto/byte_order.h"

namespace nyro::proto {

// Layout: frame (u32) at 0, index (u16) at 4, count (u16) at 6, flags at 8, capture_us (u64) at 9,
// ending at byte 17. `out` must hold at least 17 bytes.
void ChunkHeader::write(std::span<std::uint8_t> out) const {
  store_le(&out[0], frame);
  store_le(&out[4], index);
  store_le(&out[6], count);
  out[8] = flags;
  store_le(&out[9], capture_us);
}

// The caller must have checked that `in` holds 17 bytes; both chunk parsers do so through their
// size checks before calling.
ChunkHeader ChunkHeader::read(std::span<const std::uint8_t> in) {
  ChunkHeader h;
  h.frame = load_le<std::uint32_t>(&in[0]);
  h.index = load_le<std::uint16_t>(&in[4]);
  h.count = load_le<std::uint16_t>(&in[6]);
  h.flags = in[8];
  h.capture_us = load_le<std::uint64_t>(&in[9]);
  return h;
}

// `out` must hold size() bytes: the header, then the data copied from offset 17.
void VideoChunk::write(std::span<std::uint8_t> out) const {
  header.write(out);
  std::memcpy(&out[ChunkHeader::kSize], data.data(), data.size());
}

std::optional<VideoChunk> VideoChunk::parse(std::span<const std::uint8_t> payload) {
  // Accepted lengths are 18 to 1,217 bytes: at least one data byte and at most kChunkBytes of
  // them.
  if (payload.size() < kMinSize || payload.size() > kMaxSize) return std::nullopt;
  VideoChunk chunk;
  chunk.header = ChunkHeader::read(payload);
  // Parity chunks share kind 1, so they are refused here and left to ParityChunk::parse.
  if (chunk.header.flags & ChunkFlags::Parity) return std::nullopt;
  // For example, count 3 accepts indexes 0, 1 and 2 only.
  if (chunk.header.count < 1 || chunk.header.index >= chunk.header.count) return std::nullopt;
  chunk.data = payload.subspan(ChunkHeader::kSize);
  return chunk;
}

// After the header come frame_len (u32) at 17, stride (u16) at 21 and the XOR bytes at 23, for
// 1,223 bytes in all. The copy is capped at 1,200 bytes.
void ParityChunk::write(std::span<std::uint8_t> out) const {
  header.write(out);
  store_le(&out[17], frame_len);
  store_le(&out[21], stride);
  std::memcpy(&out[23], xor_bytes.data(), std::min(xor_bytes.size(), kChunkBytes));
}

std::optional<ParityChunk> ParityChunk::parse(std::span<const std::uint8_t> payload) {
  // The exact size makes the subspan at 23 exactly 1,200 bytes long.
  if (payload.size() != kSize) return std::nullopt;
  ParityChunk chunk;
  chunk.header = ChunkHeader::read(payload);
  chunk.frame_len = load_le<std::uint32_t>(&payload[17]);
  chunk.stride = load_le<std::uint16_t>(&payload[21]);
  chunk.xor_bytes = payload.subspan(23);
  const ChunkHeader& h = chunk.header;
  if (!(h.flags & ChunkFlags::Parity) || h.count < 1) return std::nullopt;
  // Since g < stride <= count, group g always has at least one member, chunk g itself.
  if (chunk.stride < 1 || chunk.stride > h.count || h.index >= chunk.stride) return std::nullopt;
  return chunk;
}

std::array<std::uint8_t, Ping::kSize> Ping::encode() const {
  std::array<std::uint8_t, kSize> out{};
  store_le(out.data(), clock_us);
  return out;
}

// Longer payloads are accepted, and bytes past the first 8 are ignored; Pong, PadState, Rumble and
// RateRequest parse the same way.
std::optional<Ping> Ping::parse(std::span<const std::uint8_t> payload) {
  if (payload.size() < kSize) return std::nullopt;
  return Ping{load_le<std::uint64_t>(payload.data())};
}

std::array<std::uint8_t, Pong::kSize> Pong::encode() const {
  std::array<std::uint8_t, kSize> out{};
  store_le(&out[0], echo_us);
  store_le(&out[8], host_us);
  return out;
}

std::optional<Pong> Pong::parse(std::span<const std::uint8_t> payload) {
  if (payload.size() < kSize) return std::nullopt;
  return Pong{load_le<std::uint64_t>(&payload[0]), load_le<std::uint64_t>(&payload[8])};
}

// One count byte, then 13 bytes per record: number (u32), tag, a (i32), b (i32). For example, 8
// records give 1 + 104 = 105 bytes.
crypto::Bytes InputPacket::encode() const {
  crypto::Bytes out(1 + kRecordSize * records.size());
  out[0] = static_cast<std::uint8_t>(records.size());
  std::uint8_t* p = &out[1];
  for (const InputRecord& r : records) {
    store_le(p, r.number);
    p[4] = r.event.tag;
    store_le(p + 5, r.event.a);
    store_le(p + 9, r.event.b);
    p += kRecordSize;
  }
  return out;
}

std::optional<InputPacket> InputPacket::parse(std::span<const std::uint8_t> payload) {
  if (payload.size() < kMinSize) return std::nullopt;
  // The count byte is trusted only as far as whole records are present. For example, a 30-byte
  // payload claiming 8 records yields (30 - 1) / 13 = 2. A count of 0 gives an empty packet.
  std::size_t n = std::min<std::size_t>(payload[0], (payload.size() - 1) / kRecordSize);
  InputPacket packet;
  packet.records.reserve(n);
  const std::uint8_t* p = &payload[1];
  for (std::size_t i = 0; i < n; ++i, p += kRecordSize) {
    packet.records.push_back(
        InputRecord{load_le<std::uint32_t>(p),
                    InputEvent{p[4], load_le<std::int32_t>(p + 5), load_le<std::int32_t>(p + 9)}});
  }
  return packet;
}

// Layout: pad at 0, present at 1, buttons at 2, triggers at 4 and 5, then the four stick axes as
// i16 at 6, 8, 10 and 12.
std::array<std::uint8_t, PadState::kSize> PadState::encode() const {
  std::array<std::uint8_t, kSize> out{};
  out[0] = pad;
  out[1] = present ? 1 : 0;
  store_le(&out[2], buttons);
  out[4] = left_trigger;
  out[5] = right_trigger;
  store_le(&out[6], left_x);
  store_le(&out[8], left_y);
  store_le(&out[10], right_x);
  store_le(&out[12], right_y);
  return out;
}

std::optional<PadState> PadState::parse(std::span<const std::uint8_t> payload) {
  if (payload.size() < kSize) return std::nullopt;
  PadState s;
  s.pad = payload[0];
  s.present = payload[1] != 0;
  s.buttons = load_le<std::uint16_t>(&payload[2]);
  s.left_trigger = payload[4];
  s.right_trigger = payload[5];
  s.left_x = load_le<std::int16_t>(&payload[6]);
  s.left_y = load_le<std::int16_t>(&payload[8]);
  s.right_x = load_le<std::int16_t>(&payload[10]);
  s.right_y = load_le<std::int16_t>(&payload[12]);
  return s;
}

// `i` must be below sample_count(); sample i occupies bytes 2i and 2i + 1.
std::int16_t AudioChunk::sample(std::size_t i) const {
  return load_le<std::int16_t>(&sample_bytes[2 * i]);
}

crypto::Bytes AudioChunk::encode(std::uint32_t sequence, std::uint32_t rate,
                                 std::span<const std::int16_t> samples) {
  // The buffer is sized to exactly what write fills, 9 bytes plus 2 per sample.
  crypto::Bytes out(kHeaderSize + 2 * samples.size());
  write(sequence, rate, samples, out);
  return out;
}

std::size_t AudioChunk::write(std::uint32_t sequence, std::uint32_t rate,
                              std::span<const std::int16_t> samples, std::span<std::uint8_t> out) {
  store_le(&out[0], sequence);
  store_le(&out[4], rate);
  // The channel byte is always written as 2, whatever the samples hold.
  out[8] = 2;
  for (std::size_t i = 0; i < samples.size(); ++i) store_le(&out[kHeaderSize + 2 * i], samples[i]);
  return kHeaderSize + 2 * samples.size();
}

std::optional<AudioChunk> AudioChunk::parse(std::span<const std::uint8_t> payload) {
  // At least one byte past the 9-byte header is needed; the channel byte is kept as received.
  if (payload.size() < kMinSize) return std::nullopt;
  AudioChunk chunk;
  chunk.sequence = load_le<std::uint32_t>(&payload[0]);
  chunk.rate = load_le<std::uint32_t>(&payload[4]);
  chunk.channels = payload[8];
  // For example, a 14-byte payload has 5 bytes past the header, so 4 are kept: 2 sample values.
  std::size_t bytes = (payload.size() - kHeaderSize) / 2 * 2;  // whole sample values only
  chunk.sample_bytes = payload.subspan(kHeaderSize, bytes);
  return chunk;
}

// Header: visible at 0, then hot_x, hot_y, width, height and span as u16 at 1, 3, 5, 7 and 9; the
// pixels start at 13.
crypto::Bytes CursorShape::encode() const {
  crypto::Bytes out(kHeaderSize + pixels.size());
  out[0] = visible ? 1 : 0;
  store_le(&out[1], hot_x);
  store_le(&out[3], hot_y);
  store_le(&out[5], width);
  store_le(&out[7], height);
  store_le(&out[9], span);
  if (!pixels.empty()) std::memcpy(&out[kHeaderSize], pixels.data(), pixels.size());
  return out;
}

std::optional<CursorShape> CursorShape::parse(std::span<const std::uint8_t> payload) {
  if (payload.size() < kHeaderSize) return std::nullopt;
  CursorShape shape;
  shape.visible = payload[0] != 0;
  shape.hot_x = load_le<std::uint16_t>(&payload[1]);
  shape.hot_y = load_le<std::uint16_t>(&payload[3]);
  shape.width = load_le<std::uint16_t>(&payload[5]);
  shape.height = load_le<std::uint16_t>(&payload[7]);
  shape.span = load_le<std::uint16_t>(&payload[9]);
  // The sides are checked before the size is computed, so pixel_bytes is at most 4 * 96 * 96 =
  // 36,864.
  if (shape.width > kMaxSide || shape.height > kMaxSide) return std::nullopt;
  std::size_t pixel_bytes = std::size_t{4} * shape.width * shape.height;
  // For example, a 2x2 shape needs 16 pixel bytes; a payload of 23 bytes yields 10, and
  // has_all_pixels() is false.
  shape.pixels = payload.subspan(kHeaderSize, std::min(payload.size() - kHeaderSize, pixel_bytes));
  return shape;
}

std::array<std::uint8_t, Rumble::kSize> Rumble::encode() const { return {pad, large, small}; }

std::optional<Rumble> Rumble::parse(std::span<const std::uint8_t> payload) {
  if (payload.size() < kSize) return std::nullopt;
  return Rumble{payload[0], payload[1], payload[2]};
}

// parse keeps the raw value; clamping happens only here.
std::uint32_t RateRequest::clamped_kbps() const {
  return stream_bounds::kRateRequestKbps.clamp(kbps);
}

std::array<std::uint8_t, RateRequest::kSize> RateRequest::encode() const {
  std::array<std::uint8_t, kSize> out{};
  store_le(out.data(), kbps);
  return out;
}

std::optional<RateRequest> RateRequest::parse(std::span<const std::uint8_t> payload) {
  if (payload.size() < kSize) return std::nullopt;
  return RateRequest{load_le<std::uint32_t>(payload.data())};
}

}  // namespace nyro::proto
