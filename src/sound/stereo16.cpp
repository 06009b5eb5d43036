/*
 * Converts little-endian captured frames to interleaved 16-bit stereo, reading only the first two
 * channels of each frame and doubling a mono one. Each sample is assembled byte by byte, so
 * neither host byte order nor alignment matters.
 */
#include "sound/stereo16.h"

#include <cmath>
#include <cstring>

namespace nyro::sound {
namespace {

std::int16_t read16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

std::int16_t from_float(float v) {
  if (!std::isfinite(v)) return 0;
  if (v > 1.0f) return 32767;
  // -1.0 maps to -32767, so -32768 never appears; the product is truncated toward zero, e.g. 0.5
  // gives 16383.
  return static_cast<std::int16_t>(std::fmax(v, -1.0f) * 32767.0f);
}

std::int16_t read32(const std::uint8_t* p, SampleKind kind) {
  const std::uint32_t bits =
      static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
      (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  if (kind == SampleKind::Float) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return from_float(f);
  }
  // The signed shift keeps the sign, e.g. bits 0xFFFF0000 give -1.
  return static_cast<std::int16_t>(static_cast<std::int32_t>(bits) >> 16);
}

}  // namespace

void to_stereo16(std::span<const std::uint8_t> data, std::uint32_t block_align,
                 std::uint32_t channels, std::uint32_t bits_per_sample, SampleKind kind,
                 std::vector<std::int16_t>& out) {
  if (block_align == 0) return;
  const bool stereo = channels >= 2;
  const std::uint32_t sample_bytes = bits_per_sample / 8;
  const bool known = bits_per_sample == 16 || bits_per_sample == 32;
  // Unknown sizes skip the check since they read nothing; each of their frames still appends a
  // pair of zeros.
  if (known && block_align < sample_bytes * (stereo ? 2 : 1)) return;
  const std::size_t frames = data.size() / block_align;
  out.reserve(out.size() + frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::uint8_t* frame = data.data() + i * block_align;
    std::int16_t left = 0, right = 0;
    if (bits_per_sample == 16) {
      left = read16(frame);
      right = stereo ? read16(frame + 2) : left;
    } else if (bits_per_sample == 32) {
      left = read32(frame, kind);
      right = stereo ? read32(frame + 4, kind) : left;
    }
    out.push_back(left);
    out.push_back(right);
  }
}

}  // namespace nyro::sound
