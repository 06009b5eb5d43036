// Invite codes: 26 characters of a 32-letter alphabet carrying 16 random bytes, their display
// form, the reading of whatever a user types or pastes, and the relay room a code stands for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/relay_room.h"

namespace nyro::link {

// The code's characters in order of their value; I, L, O and U are left out.
inline constexpr std::string_view kCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kCodeLength = 26;

// The canonical code of 16 bytes: 5 bits per character, most significant first; the 26th
// character carries the last 3 bits followed by two zero bits.
std::string encode_code(const std::array<std::uint8_t, 16>& bytes);
// A code from 16 fresh random bytes.
std::string new_code();
// "NYRO-" and the code in dash-separated groups of four (the last group has two).
std::string pretty_code(std::string_view code);
// The canonical code for a user's text, or nothing.
std::optional<std::string> normalize_code(std::string_view text);
// The first code written inside copied text (at most 2000 bytes), or nothing.
std::optional<std::string> find_code(std::string_view text);
// The relay room of a code: the first 16 bytes of SHA-256("nyro-room-v1" + code).
RoomId code_room(std::string_view code);
// A fresh link key: 16 random bytes as 22 characters of unpadded URL-safe Base64.
std::string new_secret();
// Two lowercase hexadecimal digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace nyro::link
