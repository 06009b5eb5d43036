// Everything made for one combination of capture size, stream size and colour mode: the
// converter, the ring of encoder input pictures and, in full colour, the intermediate picture.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/result.h"
#include "host/stream/pacing.h"
#include "host/stream/stale_rows.h"
#include "host/stream_config.h"
#include "picture/converter.h"
#include "picture/full_colour.h"
#include "picture/picture.h"

namespace nyro::host::stream {

// Full colour: the converter scales into an RGB picture of the stream size, then the full-colour
// conversion writes the ring picture.
struct FullPath {
  picture::Picture intermediate;
  picture::FullColour colour;
};

struct Surfaces {
  std::optional<picture::Converter> converter;
  // Stream size; NV12, or 4:4:4 in full colour.
  std::array<picture::Picture, kRingSize> ring;
  std::optional<FullPath> full;
  std::size_t next = 0;  // the ring picture to use next
  StaleRows stale;       // where each ring picture lags behind the screen picture
};

// Builds the surfaces for pictures of capture_width x capture_height into the stream's size;
// conversions run on up to threads threads (0 takes the default).
Result<Surfaces> make_surfaces(std::uint32_t capture_width, std::uint32_t capture_height,
                               const StreamConfig& config, bool full_colour, int threads = 0);

}  // namespace nyro::host::stream
