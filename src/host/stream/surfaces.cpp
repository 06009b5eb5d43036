#include "host/stream/surfaces.h"

namespace nyro::host::stream {

Result<Surfaces> make_surfaces(const d3d::DevicePair& device, std::uint32_t capture_width,
                               std::uint32_t capture_height, const StreamConfig& config,
                               bool full_colour) {
  Surfaces s;
  const std::uint32_t out_space = full_colour ? d3d::kRgbFullRange : d3d::kYcbcr709Studio;
  auto converter = d3d::VideoConverter::create(device.device, device.context, capture_width,
                                               capture_height, config.width, config.height,
                                               config.frame_rate, d3d::kRgbFullRange, out_space);
  if (!converter) return converter.take_error();
  s.converter.emplace(std::move(*converter));

  const auto format = full_colour ? d3d::PixelFormat::Yuv444 : d3d::PixelFormat::Nv12;
  for (auto& surface : s.ring) {
    auto texture = d3d::create_texture(device.device, config.width, config.height, format);
    if (!texture) return texture.take_error();
    surface.texture = std::move(*texture);
    if (!full_colour) {
      auto view = s.converter->output_view(surface.texture);
      if (!view) return view.context("output view");
      surface.output.emplace(std::move(*view));
    }
    auto clear = d3d::Nv12Clear::create(surface.texture);
    if (!clear) return clear.context("clear views");
    surface.clear.emplace(std::move(*clear));
  }

  if (full_colour) {
    FullPath full;
    auto texture =
        d3d::create_texture(device.device, config.width, config.height, d3d::PixelFormat::Bgra);
    if (!texture) return texture.take_error();
    full.intermediate = std::move(*texture);
    auto view = s.converter->output_view(full.intermediate);
    if (!view) return view.context("rgb view");
    full.output.emplace(std::move(*view));
    auto shader = d3d::FullColour::create(device.device);
    if (!shader) return shader.context("full colour shader");
    full.shader.emplace(std::move(*shader));
    s.full.emplace(std::move(full));
  }
  return s;
}

}  // namespace nyro::host::stream
