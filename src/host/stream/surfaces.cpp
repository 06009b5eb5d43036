/*
 * Builds a converter from full-range RGB at capture size to the stream size, a ring of encoder
 * pictures and, in full colour, a BGRA intermediate. The first failure returns its error and drops
 * what was made.
 */
#include "host/stream/surfaces.h"

namespace nyro::host::stream {

Result<Surfaces> make_surfaces(std::uint32_t capture_width, std::uint32_t capture_height,
                               const StreamConfig& config, bool full_colour, int threads) {
  Surfaces s;
  // In full colour the converter stays in RGB for the intermediate, and FullColour writes the ring
  // picture from it.
  const std::uint32_t out_space = full_colour ? picture::kRgbFullRange : picture::kYcbcr709Studio;
  auto converter =
      picture::Converter::create(capture_width, capture_height, config.width, config.height,
                                 picture::kRgbFullRange, out_space, threads);
  if (!converter) return converter.take_error();
  s.converter.emplace(std::move(*converter));

  const auto format = full_colour ? picture::PixelFormat::Yuv444 : picture::PixelFormat::Nv12;
  for (auto& surface : s.ring) {
    auto made = picture::allocate_picture(config.width, config.height, format);
    if (!made) return made.take_error();
    surface = std::move(*made);
  }

  if (full_colour) {
    auto made = picture::allocate_picture(config.width, config.height, picture::PixelFormat::Bgra);
    if (!made) return made.take_error();
    s.full.emplace(FullPath{std::move(*made), picture::FullColour(threads)});
  }
  return s;
}

}  // namespace nyro::host::stream
