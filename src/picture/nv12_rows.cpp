#include "picture/nv12_rows.h"

#include <immintrin.h>

#include <cstring>

namespace nyro::picture {
namespace {

// Y = 16 + 219 (0.2126 R + 0.7152 G + 0.0722 B) / 255, U = 128 + 224 (B - Y') / 1.8556 / 255,
// V = 128 + 224 (R - Y') / 1.5748 / 255, with Y' = 0.2126 R + 0.7152 G + 0.0722 B on 0..255.
// Coefficients in 15 fractional bits; 32-bit sums keep every result within 0.05 of exact.
constexpr int kShift = 15;
constexpr std::int32_t fixed(double c) {
  return static_cast<std::int32_t>(c * (1 << kShift) + (c < 0 ? -0.5 : 0.5));
}
constexpr double kYScale = 219.0 / 255.0, kCScale = 224.0 / 255.0;
constexpr double kKr = 0.2126, kKg = 0.7152, kKb = 0.0722;
constexpr std::int32_t kYr = fixed(kYScale * kKr), kYg = fixed(kYScale * kKg),
                       kYb = fixed(kYScale * kKb);
constexpr std::int32_t kUr = fixed(-kCScale * kKr / 1.8556), kUg = fixed(-kCScale * kKg / 1.8556),
                       kUb = fixed(kCScale * (1 - kKb) / 1.8556);
constexpr std::int32_t kVr = fixed(kCScale * (1 - kKr) / 1.5748),
                       kVg = fixed(-kCScale * kKg / 1.5748), kVb = fixed(-kCScale * kKb / 1.5748);
constexpr std::int32_t kYOffset = (16 << kShift) + (1 << (kShift - 1));
// Chroma takes the sum of four pixels: two more fractional bits.
constexpr std::int32_t kCOffset = (128 << (kShift + 2)) + (1 << (kShift + 1));

// The pixels as 32-bit words, blue in the low byte (the layout of every supported machine).
inline std::uint32_t load_pixel(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void luma_row(const std::uint8_t* src, std::uint8_t* y, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint32_t p = load_pixel(src + 4 * x);
    const std::int32_t b = static_cast<std::int32_t>(p & 0xFF);
    const std::int32_t g = static_cast<std::int32_t>((p >> 8) & 0xFF);
    const std::int32_t r = static_cast<std::int32_t>((p >> 16) & 0xFF);
    y[x] = static_cast<std::uint8_t>((kYr * r + kYg * g + kYb * b + kYOffset) >> kShift);
  }
}

// One row of chroma pairs from two rows of pixels; `pairs` whole 2x2 blocks.
void chroma_row(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* uv,
                std::uint32_t pairs) {
  for (std::uint32_t x = 0; x < pairs; ++x) {
    const std::uint32_t a = load_pixel(top + 8 * x), b = load_pixel(top + 8 * x + 4);
    const std::uint32_t c = load_pixel(bottom + 8 * x), d = load_pixel(bottom + 8 * x + 4);
    const std::int32_t sb =
        static_cast<std::int32_t>((a & 0xFF) + (b & 0xFF) + (c & 0xFF) + (d & 0xFF));
    const std::int32_t sg = static_cast<std::int32_t>(((a >> 8) & 0xFF) + ((b >> 8) & 0xFF) +
                                                      ((c >> 8) & 0xFF) + ((d >> 8) & 0xFF));
    const std::int32_t sr = static_cast<std::int32_t>(((a >> 16) & 0xFF) + ((b >> 16) & 0xFF) +
                                                      ((c >> 16) & 0xFF) + ((d >> 16) & 0xFF));
    uv[2 * x] =
        static_cast<std::uint8_t>((kUr * sr + kUg * sg + kUb * sb + kCOffset) >> (kShift + 2));
    uv[2 * x + 1] =
        static_cast<std::uint8_t>((kVr * sr + kVg * sg + kVb * sb + kCOffset) >> (kShift + 2));
  }
}

// The same arithmetic on 16 pixels at a time with AVX2: pixels widened to 16-bit words
// (blue, green, red, unused) and multiplied in pairs (_mm256_madd_epi16) into 32-bit sums.
#define NYRO_AVX2 __attribute__((target("avx2")))

// Eight 32-bit results of pixels 0-7 and eight of 8-15 as 16 bytes in order.
NYRO_AVX2 inline __m128i narrow(__m256i low, __m256i high) {
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
  return _mm256_castsi256_si128(bytes);
}

// Luma of eight pixels as 32-bit values.
NYRO_AVX2 inline __m256i luma8(__m256i pixels) {
  const __m256i coef =
      _mm256_setr_epi16(kYb, kYg, kYr, 0, kYb, kYg, kYr, 0, kYb, kYg, kYr, 0, kYb, kYg, kYr, 0);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i a = _mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), coef);
  const __m256i b = _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), coef);
  const __m256i sum = _mm256_add_epi32(_mm256_hadd_epi32(a, b), _mm256_set1_epi32(kYOffset));
  return _mm256_srai_epi32(sum, kShift);
}

NYRO_AVX2 std::uint32_t luma_row_avx2(const std::uint8_t* src, std::uint8_t* y,
                                      std::uint32_t width) {
  std::uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));
    const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x + 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), narrow(luma8(p0), luma8(p1)));
  }
  return x;
}

// U, V of the four 2x2 blocks of eight pixels of two rows, as 32-bit values U0 V0 U1 V1 ...
NYRO_AVX2 inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

NYRO_AVX2 inline __m256i chroma4(__m256i top, __m256i bottom) {
  const __m256i coef =
      _mm256_setr_epi16(kUb, kUg, kUr, 0, kVb, kVg, kVr, 0, kUb, kUg, kUr, 0, kVb, kVg, kVr, 0);
  const __m256i zero = _mm256_setzero_si256();
  // Columns summed: each 128-bit half then holds two pixels of words; add the two pixels.
  __m256i lo =
      _mm256_add_epi16(_mm256_unpacklo_epi8(top, zero), _mm256_unpacklo_epi8(bottom, zero));
  __m256i hi =
      _mm256_add_epi16(_mm256_unpackhi_epi8(top, zero), _mm256_unpackhi_epi8(bottom, zero));
  lo = _mm256_add_epi16(lo, _mm256_shuffle_epi32(lo, 0x4E));
  hi = _mm256_add_epi16(hi, _mm256_shuffle_epi32(hi, 0x4E));
  const __m256i sum = _mm256_hadd_epi32(_mm256_madd_epi16(lo, coef), _mm256_madd_epi16(hi, coef));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kCOffset)), kShift + 2);
}

NYRO_AVX2 std::uint32_t chroma_row_avx2(const std::uint8_t* top, const std::uint8_t* bottom,
                                        std::uint8_t* uv, std::uint32_t pairs) {
  std::uint32_t x = 0;
  for (; x + 8 <= pairs; x += 8) {
    const __m256i c0 = chroma4(load(top + 8 * x), load(bottom + 8 * x));
    const __m256i c1 = chroma4(load(top + 8 * x + 32), load(bottom + 8 * x + 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * x), narrow(c0, c1));
  }
  return x;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

// The rows with the vector code where the machine has it, the rest (and the tails) plainly.
void luma(const std::uint8_t* src, std::uint8_t* y, std::uint32_t width) {
  const std::uint32_t done = kHaveAvx2 ? luma_row_avx2(src, y, width) : 0;
  luma_row(src + 4 * done, y + done, width - done);
}

void chroma(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* uv,
            std::uint32_t pairs) {
  const std::uint32_t done = kHaveAvx2 ? chroma_row_avx2(top, bottom, uv, pairs) : 0;
  chroma_row(top + 8 * done, bottom + 8 * done, uv + 2 * done, pairs - done);
}

}  // namespace

void bgra_to_nv12_rows(const Nv12Area& area, std::uint32_t first_pair, std::uint32_t last_pair) {
  const std::uint32_t whole_pairs = area.width / 2;
  for (std::uint32_t pair = first_pair; pair < last_pair; ++pair) {
    const std::uint32_t row = pair * 2;
    if (row >= area.height) break;
    const std::uint32_t next = row + 1 < area.height ? row + 1 : row;
    const std::uint8_t* top = area.src + static_cast<std::ptrdiff_t>(area.src_stride) * row;
    const std::uint8_t* bottom = area.src + static_cast<std::ptrdiff_t>(area.src_stride) * next;
    luma(top, area.y_plane + static_cast<std::ptrdiff_t>(area.y_stride) * row, area.width);
    if (next != row) {
      luma(bottom, area.y_plane + static_cast<std::ptrdiff_t>(area.y_stride) * next, area.width);
    }
    std::uint8_t* uv = area.uv_plane + static_cast<std::ptrdiff_t>(area.uv_stride) * pair;
    chroma(top, bottom, uv, whole_pairs);
    if (area.width % 2 != 0) {
      // The odd last column: its two pixels stand for the whole block.
      const std::uint32_t last = area.width - 1;
      std::uint8_t block[16];
      for (int i = 0; i < 2; ++i) {
        std::memcpy(block + 8 * i, (i == 0 ? top : bottom) + 4 * last, 4);
        std::memcpy(block + 8 * i + 4, (i == 0 ? top : bottom) + 4 * last, 4);
      }
      chroma_row(block, block + 8, uv + 2 * whole_pairs, 1);
    }
  }
}

}  // namespace nyro::picture
