// Captured samples of a device's own format turned into 16-bit stereo.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace nyro::sound {

enum class SampleKind : std::uint8_t { Integer, Float };

// Cuts data into whole frames of block_align bytes (a trailing partial frame is ignored) and
// appends two samples per frame to out, left then right; a single channel gives both. 16-bit
// samples are taken as they are; 32-bit integers keep their top 16 bits; 32-bit floats are
// scaled by 32767 (above 1.0 gives 32767, below -1.0 gives -32767, NaN and infinities give 0).
// Other sample sizes give silence. A block alignment of 0, or one too small for the samples
// read, appends nothing.
void to_stereo16(std::span<const std::uint8_t> data, std::uint32_t block_align,
                 std::uint32_t channels, std::uint32_t bits_per_sample, SampleKind kind,
                 std::vector<std::int16_t>& out);

}  // namespace nyro::sound
