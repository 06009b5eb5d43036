// Base64 with the standard alphabet: the lenient decoder for downloaded chunks and the
// encoder for uploads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nyro::update {

// Every "=" is dropped wherever it stands; the rest is read in groups of four characters of
// "A-Za-z0-9+/" (the last group may be shorter: one or two characters give one byte, three
// give two). Any other character fails the whole text.
std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text);

// Standard alphabet with "=" padding and no line breaks.
std::string b64_encode(std::span<const std::uint8_t> bytes);

}  // namespace nyro::update
