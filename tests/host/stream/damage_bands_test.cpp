/*
 * Checks damaged_bands, which turns changed rectangles into the row bands to read from a 1920 by
 * 1080 output, one table case at a time.
 */
#include "host/stream/damage_bands.h"

#include <gtest/gtest.h>

namespace nyro::host::stream {
namespace {

TEST(DamageBands, RowsToReadForTheChangedRectangles) {
  // Rectangles are left, top, right, bottom; each wanted band holds only a top and a bottom row.
  struct Case {
    const char* what;
    std::vector<Rect> changed;
    std::vector<RowBand> want;
  };
  // For example, {-20, -5, 10, 3} clips to rows {0, 3}. Rows exactly kBandGap apart still join,
  // and bands come out sorted by top row.
  const Case cases[] = {
      {"nothing changed", {}, {}},
      {"a cursor", {{950, 530, 958, 546}}, {{530, 546}}},
      {"clipped to the output",
       {{-20, -5, 10, 3}, {1900, 1070, 2000, 1200}},
       {{0, 3}, {1070, 1080}}},
      {"off the output", {{1920, 0, 2000, 40}, {0, 1080, 10, 1090}}, {}},
      {"overlapping rows join", {{0, 100, 10, 200}, {500, 150, 600, 250}}, {{100, 250}}},
      {"near rows join", {{0, 100, 10, 200}, {0, 200 + kBandGap, 10, 300}}, {{100, 300}}},
      {"far rows stay apart, in order",
       {{0, 600, 10, 610}, {0, 100, 10, 110 + 1}},
       {{100, 111}, {600, 610}}},
      {"a band inside another", {{0, 0, 10, 500}, {0, 20, 10, 30}}, {{0, 500}}},
  };
  for (const auto& c : cases) EXPECT_EQ(damaged_bands(c.changed, 1920, 1080), c.want) << c.what;
}

}  // namespace
}  // namespace nyro::host::stream
