/*
 * Turns changed rectangles into the row bands a grab reads. Each rectangle is clipped to the
 * output and reduced to its rows, the rows are sorted by their first row, and one pass then joins
 * each band into the previous one when it starts within kBandGap rows of that band's end.
 */
#include "host/stream/damage_bands.h"

#include <algorithm>

namespace nyro::host::stream {

std::vector<RowBand> damaged_bands(const std::vector<Rect>& changed, std::int32_t width,
                                   std::int32_t height) {
  std::vector<RowBand> rows;
  for (const Rect& r : changed) {
    const std::int32_t left = std::max(r.left, 0), right = std::min(r.right, width);
    const std::int32_t top = std::max(r.top, 0), bottom = std::min(r.bottom, height);
    // A rectangle wholly off the output, or empty after clipping, adds no rows.
    if (left < right && top < bottom) rows.push_back({top, bottom});
  }
  std::sort(rows.begin(), rows.end(),
            [](const RowBand& a, const RowBand& b) { return a.first < b.first; });
  std::vector<RowBand> bands;
  for (const RowBand& band : rows) {
    // Example: [0, 10) then [20, 30) join into [0, 30), since 20 <= 10 + 16. The max stops a band
    // nested inside the last one from shortening it.
    if (!bands.empty() && band.first <= bands.back().last + kBandGap) {
      bands.back().last = std::max(bands.back().last, band.last);
    } else {
      bands.push_back(band);
    }
  }
  return bands;
}

}  // namespace nyro::host::stream
