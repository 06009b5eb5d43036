// Everything made for one combination of capture size, stream size and colour mode: the
// converter, the ring of encoder input surfaces and, in full colour, the intermediate picture.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/result.h"
#include "d3d/device.h"
#include "d3d/full_colour.h"
#include "d3d/nv12_clear.h"
#include "d3d/texture.h"
#include "d3d/video_converter.h"
#include "host/stream/pacing.h"
#include "host/stream_config.h"

namespace nyro::host::stream {

struct RingSurface {
  d3d::Texture texture;                   // stream size; NV12, or 4:4:4 in full colour
  std::optional<d3d::OutputView> output;  // the converter's target (4:2:0 mode)
  std::optional<d3d::Nv12Clear> clear;    // clears it to black
};

// Full colour: the converter scales into an RGB picture of the stream size, then the full-colour
// conversion writes the ring surface.
struct FullPath {
  d3d::Texture intermediate;
  std::optional<d3d::OutputView> output;
  std::optional<d3d::FullColour> shader;
};

struct Surfaces {
  std::optional<d3d::VideoConverter> converter;
  std::array<RingSurface, kRingSize> ring;
  std::optional<FullPath> full;
  // The converter's view of the captured picture, made at the first picture after the surfaces.
  std::optional<d3d::InputView> input;
  std::size_t next = 0;  // the ring surface to use next
};

// Builds the surfaces for pictures of capture_width x capture_height into the stream's size.
Result<Surfaces> make_surfaces(const d3d::DevicePair& device, std::uint32_t capture_width,
                               std::uint32_t capture_height, const StreamConfig& config,
                               bool full_colour);

}  // namespace nyro::host::stream
