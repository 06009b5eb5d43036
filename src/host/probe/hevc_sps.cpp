/*
 * Finds and partly reads an HEVC sequence parameter set in an Annex B frame. find_hevc_sps scans
 * for a start code followed by a NAL header of type 33. read_hevc_sps copies the bytes that follow
 * without emulation-prevention bytes and reads fields at fixed bit positions, with BitReader for
 * the Exp-Golomb ones. The two name functions turn the numbers into text.
 */
#include "host/probe/hevc_sps.h"

#include <vector>

namespace nyro::host {
namespace {

// Bits of a byte string, most significant first.
class BitReader {
 public:
  BitReader(const std::vector<std::uint8_t>& bytes, std::size_t bit) : bytes_(bytes), bit_(bit) {}

  std::optional<unsigned> bit() {
    // Reading past the end gives nothing, and ue() passes that up as an unreadable value.
    if (bit_ >= bytes_.size() * 8) return std::nullopt;
    unsigned v = (bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1u;
    ++bit_;
    return v;
  }

  // An unsigned Exp-Golomb value.
  std::optional<unsigned> ue() {
    int zeros = 0;
    for (;;) {
      auto b = bit();
      if (!b) return std::nullopt;
      if (*b) break;
      // More than 31 leading zeros cannot fit in an unsigned, so the value is refused.
      if (++zeros > 31) return std::nullopt;
    }
    unsigned value = 0;
    for (int i = 0; i < zeros; ++i) {
      auto b = bit();
      if (!b) return std::nullopt;
      value = (value << 1) | *b;
    }
    // E.g. bits 00111: two zeros, then '11' gives 3, so the result is (1<<2) - 1 + 3 = 6.
    return (1u << zeros) - 1 + value;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t bit_;
};

}  // namespace

std::optional<std::size_t> find_hevc_sps(std::span<const std::uint8_t> frame) {
  if (frame.size() <= 4) return std::nullopt;
  // The bound i + 3 < size keeps the header byte inside the frame.
  for (std::size_t i = 0; i + 3 < frame.size(); ++i) {
    // The mask drops the forbidden bit and the top bit of nuh_layer_id, so 0x42 and 0x43 both
    // match NAL type 33.
    if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && (frame[i + 3] & 0x7E) == 0x42)
      return i + 3;
  }
  return std::nullopt;
}

SpsReport read_hevc_sps(std::span<const std::uint8_t> frame, std::size_t nal_offset) {
  std::vector<std::uint8_t> payload;
  // Skips the two-byte NAL header. Only the first 64 bytes are copied, enough for the fields read
  // here.
  const std::size_t start = nal_offset + 2;
  const std::size_t end = std::min(frame.size(), start + 64);
  int zeros = 0;
  for (std::size_t i = start; i < end; ++i) {
    const std::uint8_t b = frame[i];
    // A 03 after two zeros stops the data from looking like a start code; it is dropped and the
    // zero count restarts.
    if (zeros >= 2 && b == 3) {  // emulation prevention
      zeros = 0;
      continue;
    }
    payload.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  SpsReport report;
  // payload[1] holds general_profile_space, tier and profile_idc, with profile_idc in its low five
  // bits.
  if (payload.size() >= 2) report.profile_idc = payload[1] & 0x1F;
  // With one sub-layer the profile-tier-level header is 96 bits after the first byte; then come
  // sps_seq_parameter_set_id and chroma_format_idc.
  if (!payload.empty() && ((payload[0] >> 1) & 0x7) == 0) {
    BitReader bits(payload, 104);
    // The first ue() is the set id and is only required to be readable; if the second read fails,
    // chroma stays 0.
    if (bits.ue()) report.chroma_format_idc = bits.ue().value_or(0);
  }
  return report;
}

std::string profile_idc_name(unsigned profile_idc) {
  switch (profile_idc) {
    case 1:
      return "Main";
    case 4:
      return "range extensions";
    default:
      return "other";
  }
}

std::string chroma_name(unsigned chroma_format_idc) {
  switch (chroma_format_idc) {
    case 1:
      return "4:2:0";
    case 2:
      return "4:2:2";
    case 3:
      return "4:4:4";
    default:
      return "?";
  }
}

}  // namespace nyro::host
