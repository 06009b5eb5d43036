/*
 * Builds and parses the fixed relay datagrams: the 37-byte registration, the 21-byte join, the
 * one-byte answer, and data datagrams in their host form (with a 4-byte session id) and player
 * form. Parsers return views into the given datagram, and writers fill a caller's vector and
 * return a view of it.
 */
#include "link/relay_wire.h"

#include <algorithm>

namespace nyro::link::relay_wire {

// Tag at byte 0, magic at bytes 1–4, room at 5–20, secret at 21–36.
std::array<std::uint8_t, 37> make_register(const RoomId& room, const Secret& secret) {
  std::array<std::uint8_t, 37> out{};
  out[0] = kRegister;
  std::copy(kMagic.begin(), kMagic.end(), out.begin() + 1);
  std::copy(room.begin(), room.end(), out.begin() + 5);
  std::copy(secret.begin(), secret.end(), out.begin() + 21);
  return out;
}

std::array<std::uint8_t, 21> make_join(const RoomId& room) {
  std::array<std::uint8_t, 21> out{};
  out[0] = kJoin;
  std::copy(kMagic.begin(), kMagic.end(), out.begin() + 1);
  std::copy(room.begin(), room.end(), out.begin() + 5);
  return out;
}

std::optional<bool> read_answer(std::span<const std::uint8_t> datagram) {
  if (datagram.size() != 1) return std::nullopt;
  return datagram[0] == kAccepted;
}

// The 6-byte minimum guarantees at least one payload byte; a 7-byte datagram gives session bytes
// 1–4 and a 2-byte payload. The payload views the caller's buffer and lasts only while that buffer
// is unchanged.
std::optional<HostData> read_host_data(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < 6 || datagram[0] != kData) return std::nullopt;
  HostData data;
  std::copy_n(datagram.begin() + 1, 4, data.session.begin());
  data.payload = datagram.subspan(5);
  return data;
}

// The returned span views `out` and stays valid only until `out` is resized or freed.
std::span<const std::uint8_t> write_host_data(const SessionId& session,
                                              std::span<const std::uint8_t> payload,
                                              std::vector<std::uint8_t>& out) {
  out.resize(5 + payload.size());
  out[0] = kData;
  std::copy(session.begin(), session.end(), out.begin() + 1);
  std::copy(payload.begin(), payload.end(), out.begin() + 5);
  return out;
}

std::optional<std::span<const std::uint8_t>> read_player_data(
    std::span<const std::uint8_t> datagram) {
  if (datagram.size() < 2 || datagram[0] != kData) return std::nullopt;
  return datagram.subspan(1);
}

std::span<const std::uint8_t> write_player_data(std::span<const std::uint8_t> payload,
                                                std::vector<std::uint8_t>& out) {
  out.resize(1 + payload.size());
  out[0] = kData;
  std::copy(payload.begin(), payload.end(), out.begin() + 1);
  return out;
}

}  // namespace nyro::link::relay_wire
