// Reading the few fields of an HEVC sequence parameter set that the full-colour self-test
// reports: where the set lies in a frame, its profile and its chroma format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace nyro::host {

// Offset of the first sequence parameter set's NAL header (after a 00 00 01 start code) in an
// Annex B frame; nothing when there is none or the frame is 4 bytes or shorter.
std::optional<std::size_t> find_hevc_sps(std::span<const std::uint8_t> frame);

struct SpsReport {
  unsigned profile_idc = 0;
  unsigned chroma_format_idc = 0;  // 0 when it could not be read
};

// Reads up to 64 bytes of the set's payload after its two-byte NAL header, without
// emulation-prevention bytes: profile_idc from the profile-tier-level header and
// chroma_format_idc, which is read only for a set with a single sub-layer.
SpsReport read_hevc_sps(std::span<const std::uint8_t> frame, std::size_t nal_offset);

// "Main", "range extensions" or "other"; "4:2:0", "4:2:2", "4:4:4" or "?".
std::string profile_idc_name(unsigned profile_idc);
std::string chroma_name(unsigned chroma_format_idc);

}  // namespace nyro::host
