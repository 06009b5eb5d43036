/*
 * Packs the copied-text payload as a four-byte clip id, least significant byte first, followed by
 * the raw text bytes; decoding reads the id back the same way and repairs the remaining bytes as
 * UTF-8.
 */
#include "clip/payload.h"

#include "core/utf8.h"

namespace nyro::clip {

std::vector<std::uint8_t> encode(std::uint32_t id, std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(4 + text.size());
  // The id 0x01020304 becomes the bytes 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(id >> shift));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::optional<Copied> decode(std::span<const std::uint8_t> payload) {
  if (payload.size() < 4) return std::nullopt;
  Copied copied;
  for (int i = 0; i < 4; ++i) copied.id |= std::uint32_t{payload[i]} << (8 * i);
  std::string_view rest(reinterpret_cast<const char*>(payload.data()) + 4, payload.size() - 4);
  copied.text = utf8::lossy(rest);
  return copied;
}

}  // namespace nyro::clip
