// The relay protocol's datagrams: every one our side sends to a relay server or accepts from it.
// Multi-byte fields are raw bytes; no byte order applies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/relay_room.h"

namespace nyro::link::relay_wire {

inline constexpr std::uint8_t kRegister = 0x01;
inline constexpr std::uint8_t kJoin = 0x02;
inline constexpr std::uint8_t kData = 0x03;
inline constexpr std::uint8_t kAccepted = 4;
inline constexpr std::array<std::uint8_t, 4> kMagic = {'K', 'V', 'R', '1'};

using SessionId = std::array<std::uint8_t, 4>;
using Secret = std::array<std::uint8_t, 16>;

// [0x01]["KVR1"][room][secret], 37 bytes.
std::array<std::uint8_t, 37> make_register(const RoomId& room, const Secret& secret);
// [0x02]["KVR1"][room], 21 bytes.
std::array<std::uint8_t, 21> make_join(const RoomId& room);

// A relay's answer is exactly one byte; true when it is the acceptance.
std::optional<bool> read_answer(std::span<const std::uint8_t> datagram);

// Host side: [0x03][session id][payload], at least 6 bytes.
struct HostData {
  SessionId session{};
  std::span<const std::uint8_t> payload;
};
std::optional<HostData> read_host_data(std::span<const std::uint8_t> datagram);
// Writes [0x03][session][payload] into `out` (resized) and returns it.
std::span<const std::uint8_t> write_host_data(const SessionId& session,
                                              std::span<const std::uint8_t> payload,
                                              std::vector<std::uint8_t>& out);

// Player side: [0x03][payload], at least 2 bytes.
std::optional<std::span<const std::uint8_t>> read_player_data(
    std::span<const std::uint8_t> datagram);
std::span<const std::uint8_t> write_player_data(std::span<const std::uint8_t> payload,
                                                std::vector<std::uint8_t>& out);

}  // namespace nyro::link::relay_wire
