// Payloads of the sealed session messages (after the kind-and-counter header). Each `parse`
// takes the opened payload and gives nothing when it is shorter than its kind's minimum or
// breaks the kind's rules; byte views in a parsed message point into that payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/crypto.h"
#include "proto/handshake.h"
#include "proto/input_event.h"
#include "proto/packet_kind.h"
#include "proto/stream_bounds.h"

namespace nyro::proto {

// Bit values of a video chunk's flags byte.
struct ChunkFlags {
  static constexpr std::uint8_t Keyframe = 1;
  static constexpr std::uint8_t Hevc = 2;
  static constexpr std::uint8_t FullColor = 4;
  static constexpr std::uint8_t Parity = 8;
};

inline constexpr std::size_t kChunkBytes = 1200;  // frame bytes per data chunk

// The first 17 bytes of every video and parity chunk. `index` is the group for parity.
struct ChunkHeader {
  static constexpr std::size_t kSize = 17;

  std::uint32_t frame = 0;
  std::uint16_t index = 0;
  std::uint16_t count = 0;
  std::uint8_t flags = 0;
  std::uint64_t capture_us = 0;

  void write(std::span<std::uint8_t> out) const;
  static ChunkHeader read(std::span<const std::uint8_t> in);
  friend bool operator==(const ChunkHeader&, const ChunkHeader&) = default;
};

// Kind 1 without the parity flag: one slice of at most 1,200 bytes of an encoded frame.
struct VideoChunk {
  static constexpr std::size_t kMinSize = ChunkHeader::kSize + 1;
  static constexpr std::size_t kMaxSize = ChunkHeader::kSize + kChunkBytes;

  ChunkHeader header;
  std::span<const std::uint8_t> data;

  std::size_t size() const { return ChunkHeader::kSize + data.size(); }
  // Writes size() bytes to `out` (no allocation).
  void write(std::span<std::uint8_t> out) const;
  // Takes count >= 1, index < count, parity flag clear, at most 1,217 bytes.
  static std::optional<VideoChunk> parse(std::span<const std::uint8_t> payload);
};

// Kind 1 with the parity flag: the XOR of data chunks g, g + n, g + 2n, ... of a frame.
struct ParityChunk {
  static constexpr std::size_t kSize = ChunkHeader::kSize + 6 + kChunkBytes;  // 1,223

  ChunkHeader header;  // index = the group g
  std::uint32_t frame_len = 0;
  std::uint16_t stride = 0;
  std::span<const std::uint8_t> xor_bytes;  // 1,200 bytes

  void write(std::span<std::uint8_t> out) const;  // kSize bytes
  // Takes exactly 1,223 bytes, the parity flag, count >= 1, 1 <= stride <= count, g < stride.
  static std::optional<ParityChunk> parse(std::span<const std::uint8_t> payload);
};

// Kind 4, player to host: the player's clock.
struct Ping {
  static constexpr std::size_t kSize = 8;
  std::uint64_t clock_us = 0;
  std::array<std::uint8_t, kSize> encode() const;
  static std::optional<Ping> parse(std::span<const std::uint8_t> payload);
};

// Kind 5, host to player: the echoed player clock and the host's clock.
struct Pong {
  static constexpr std::size_t kSize = 16;
  std::uint64_t echo_us = 0;
  std::uint64_t host_us = 0;
  std::array<std::uint8_t, kSize> encode() const;
  static std::optional<Pong> parse(std::span<const std::uint8_t> payload);
};

// One numbered event of an InputPacket (13 bytes on the wire).
struct InputRecord {
  std::uint32_t number = 0;
  InputEvent event;
  friend bool operator==(const InputRecord&, const InputRecord&) = default;
};

// Kind 7, player to host: the last (up to) 8 input events, oldest first.
struct InputPacket {
  static constexpr std::size_t kMinSize = 14;
  static constexpr std::size_t kRecordSize = 13;
  static constexpr std::size_t kMaxRecords = 8;

  std::vector<InputRecord> records;

  crypto::Bytes encode() const;
  // Reads min(count, whole records present) records.
  static std::optional<InputPacket> parse(std::span<const std::uint8_t> payload);
};

// Kind 8, player to host: one gamepad's state.
struct PadState {
  static constexpr std::size_t kSize = 14;

  std::uint8_t pad = 0;
  bool present = false;
  std::uint16_t buttons = 0;
  std::uint8_t left_trigger = 0;
  std::uint8_t right_trigger = 0;
  std::int16_t left_x = 0;
  std::int16_t left_y = 0;
  std::int16_t right_x = 0;
  std::int16_t right_y = 0;

  std::array<std::uint8_t, kSize> encode() const;
  static std::optional<PadState> parse(std::span<const std::uint8_t> payload);
  friend bool operator==(const PadState&, const PadState&) = default;
};

// Kind 11 (host sound) and kind 19 (player microphone): interleaved 16-bit stereo samples.
struct AudioChunk {
  static constexpr std::size_t kHeaderSize = 9;
  static constexpr std::size_t kMinSize = 10;
  static constexpr std::size_t kMaxAudioSamples = 480;  // per host sound chunk

  std::uint32_t sequence = 0;
  std::uint32_t rate = 0;
  std::uint8_t channels = 2;
  std::span<const std::uint8_t> sample_bytes;  // 2 bytes per sample value, little-endian

  std::size_t sample_count() const { return sample_bytes.size() / 2; }
  std::int16_t sample(std::size_t i) const;

  static crypto::Bytes encode(std::uint32_t sequence, std::uint32_t rate,
                              std::span<const std::int16_t> samples);
  // Writes the same bytes into `out` (at least 9 + 2 per sample) and returns how many.
  static std::size_t write(std::uint32_t sequence, std::uint32_t rate,
                           std::span<const std::int16_t> samples, std::span<std::uint8_t> out);
  static std::optional<AudioChunk> parse(std::span<const std::uint8_t> payload);
};
using MicChunk = AudioChunk;

// Kind 13, host to player: the cursor's visibility, hotspot and picture.
struct CursorShape {
  static constexpr std::size_t kHeaderSize = 13;
  static constexpr std::uint16_t kMaxSide = 96;

  bool visible = false;
  std::uint16_t hot_x = 0;
  std::uint16_t hot_y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t span = 0;  // desktop width in pixels that the full frame width shows
  // Blue, green, red, alpha, row by row. A parsed shape holds the pixel bytes that arrived, at
  // most width * height * 4: fewer when the datagram falls short.
  std::span<const std::uint8_t> pixels;

  // Whether every pixel that width and height call for is present.
  bool has_all_pixels() const { return pixels.size() == std::size_t{4} * width * height; }

  crypto::Bytes encode() const;
  // Takes a payload of at least 13 bytes whose width and height are at most 96 each: a shape
  // whose pixels fall short still tells whether the cursor is shown. A larger shape is refused
  // whole, so no reader ever sizes anything by it.
  static std::optional<CursorShape> parse(std::span<const std::uint8_t> payload);
};

// Kind 14, host to player: gamepad vibration.
struct Rumble {
  static constexpr std::size_t kSize = 3;
  std::uint8_t pad = 0;
  std::uint8_t large = 0;
  std::uint8_t small = 0;
  std::array<std::uint8_t, kSize> encode() const;
  static std::optional<Rumble> parse(std::span<const std::uint8_t> payload);
  friend bool operator==(const Rumble&, const Rumble&) = default;
};

// Kind 17, player to host: the video bitrate the player wants.
struct RateRequest {
  static constexpr std::size_t kSize = 4;

  std::uint32_t kbps = 0;

  // The value the host takes: kbps clamped to stream_bounds::kRateRequestKbps.
  std::uint32_t clamped_kbps() const;
  std::array<std::uint8_t, kSize> encode() const;
  static std::optional<RateRequest> parse(std::span<const std::uint8_t> payload);
};

}  // namespace nyro::proto
