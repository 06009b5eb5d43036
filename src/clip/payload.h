// The copied-text payload carried by the ClipboardText message: a 32-bit clip id, then the text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nyro::clip {

struct Copied {
  std::uint32_t id = 0;  // chosen by the sender, the same for each repeat of one copy
  std::string text;      // UTF-8

  bool operator==(const Copied&) const = default;
};

// Clip id little-endian, then the text's bytes (no terminator, no length field).
std::vector<std::uint8_t> encode(std::uint32_t id, std::string_view text);

// None when shorter than 4 bytes; otherwise the id and the rest as UTF-8, invalid sequences
// replaced by U+FFFD (the text may be empty).
std::optional<Copied> decode(std::span<const std::uint8_t> payload);

}  // namespace nyro::clip
