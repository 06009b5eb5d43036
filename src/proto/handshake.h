// The plain datagrams of the handshake: discovery, hello and pairing. Each `parse` takes the
// whole datagram and gives nothing for one that is too short or has the wrong kind or magic.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/crypto.h"
#include "proto/key_schedule.h"

namespace nyro::proto {

// Player to host, 56 to 88 bytes: who it is, what it wants, and the tag proving its pair key.
struct Hello {
  static constexpr std::size_t kMinSize = 56;
  static constexpr std::size_t kMaxName = 32;

  std::uint64_t token = 0;
  bool hevc = false;
  bool full_color = false;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t fps = 0;
  std::uint32_t kbps = 0;
  Nonce16 client_nonce{};
  HelloTag tag{};  // 16 zero bytes when the player holds no key for the host
  std::string name;

  // The name is cut to at most 32 bytes at a character boundary.
  crypto::Bytes encode() const;
  // Reads at most 32 name bytes, invalid UTF-8 replaced.
  static std::optional<Hello> parse(std::span<const std::uint8_t> datagram);
};

enum class AdmitStatus : std::uint8_t {
  Admitted = 0,
  PinNeeded = 1,
  RoomFull = 2,
  AwaitingApproval = 3,
  Declined = 4,
};

// Host to player, always 32 bytes. Only an admission fills the stream size, rate and nonce.
struct HelloStatus {
  static constexpr std::size_t kSize = 32;

  AdmitStatus status = AdmitStatus::Admitted;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t fps = 0;
  Nonce16 host_nonce{};
  std::uint64_t host_id = 0;

  // A refusal: the status and host id, zeros elsewhere.
  static HelloStatus refusal(AdmitStatus status, std::uint64_t host_id);

  std::array<std::uint8_t, kSize> encode() const;
  // Nothing for a status above 4 as well: the player keeps waiting.
  static std::optional<HelloStatus> parse(std::span<const std::uint8_t> datagram);
};

// Player to host (broadcast), 5 bytes: kind and magic.
struct DiscoveryProbe {
  static constexpr std::size_t kSize = 5;
  static std::array<std::uint8_t, kSize> encode();
  static bool matches(std::span<const std::uint8_t> datagram);
};

// Host to player: its id and display name.
struct DiscoveryAnswer {
  static constexpr std::size_t kMinSize = 13;

  std::uint64_t host_id = 0;
  std::string name;

  crypto::Bytes encode() const;
  static std::optional<DiscoveryAnswer> parse(std::span<const std::uint8_t> datagram);
};

// Player to host: the token and SPAKE2 message of side A.
struct PairRequest {
  static constexpr std::size_t kMinSize = 14;

  std::uint64_t token = 0;
  crypto::Bytes message;

  crypto::Bytes encode() const;
  static std::optional<PairRequest> parse(std::span<const std::uint8_t> datagram);
};

// Host to player: the SPAKE2 message of side B.
struct PairAnswer {
  static constexpr std::size_t kMinSize = 2;

  crypto::Bytes message;

  crypto::Bytes encode() const;
  static std::optional<PairAnswer> parse(std::span<const std::uint8_t> datagram);
};

}  // namespace nyro::proto
