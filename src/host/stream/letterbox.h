// Where a shown desktop area lands inside the video frame.
#pragma once

#include <cstdint>

#include "core/rect.h"

namespace nyro::host::stream {

// The content rectangle for a source of `source_width` x `source_height` inside a frame of
// `frame_width` x `frame_height`: aspect kept, centred, the rest black. Any size of 0 gives the
// whole frame.
Rect letterbox(std::int64_t source_width, std::int64_t source_height, std::uint32_t frame_width,
               std::uint32_t frame_height);

}  // namespace nyro::host::stream
