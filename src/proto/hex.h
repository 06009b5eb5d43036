// Hexadecimal text for keys and ids.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto.h"

namespace nyro::proto {

// The value of one hexadecimal digit (either case); -1 for any other character.
int hex_digit(char c);

// Whether every character of `text` is a hexadecimal digit (either case); true when empty.
bool all_hex(std::string_view text);

// Lowercase, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Exactly 2 * out.size() hexadecimal digits (either case) into `out`; false for any other text.
bool from_hex(std::string_view text, std::span<std::uint8_t> out);

// A 32-byte key from exactly 64 hexadecimal digits (either case); nothing for any other text.
std::optional<crypto::Key> from_hex(std::string_view text);

}  // namespace nyro::proto
