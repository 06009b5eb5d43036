// Byte 0 of every session datagram.
#pragma once

#include <array>
#include <cstdint>

namespace nyro::proto {

enum class PacketKind : std::uint8_t {
  VideoChunk = 1,  // also ParityChunk, told apart by a flag
  Hello = 2,
  HelloStatus = 3,
  Ping = 4,
  Pong = 5,
  KeyframeRequest = 6,
  InputPacket = 7,
  PadState = 8,
  DiscoveryProbe = 9,
  DiscoveryAnswer = 10,
  AudioChunk = 11,
  Bye = 12,
  CursorShape = 13,
  Rumble = 14,
  PairRequest = 15,
  PairAnswer = 16,
  RateRequest = 17,
  ClipboardText = 18,
  MicChunk = 19,
};

constexpr std::uint8_t kind_byte(PacketKind kind) { return static_cast<std::uint8_t>(kind); }

// Plain kinds travel without counter, encryption or tag: the handshake.
constexpr bool is_plain(std::uint8_t kind) {
  return kind == 2 || kind == 3 || kind == 9 || kind == 10 || kind == 15 || kind == 16;
}
constexpr bool is_sealed(std::uint8_t kind) { return kind >= 1 && kind <= 19 && !is_plain(kind); }

// Bytes 1 to 4 of the plain datagrams a player sends, and of the discovery answer.
inline constexpr std::array<std::uint8_t, 4> kMagic = {'N', 'Y', 'R', 'O'};

// The port of the session protocol.
inline constexpr std::uint16_t kSessionPort = 47810;

}  // namespace nyro::proto
