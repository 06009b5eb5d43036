// Which rows of the screen a grab reads after a partial change.
#pragma once

#include <cstdint>
#include <vector>

#include "core/rect.h"
#include "picture/row_span.h"

namespace nyro::host::stream {

// Rows [first, last) of the output: the conversion takes the bands a grab reads as they are.
using RowBand = picture::RowSpan;

// Bands closer than this are read as one: a request costs more than a few rows.
inline constexpr std::int32_t kBandGap = 16;

// The bands of rows that hold the changed rectangles (output coordinates, clipped to the
// width x height output), in order, joined where they overlap or lie within kBandGap rows.
std::vector<RowBand> damaged_bands(const std::vector<Rect>& changed, std::int32_t width,
                                   std::int32_t height);

}  // namespace nyro::host::stream
