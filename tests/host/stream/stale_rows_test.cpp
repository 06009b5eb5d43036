// Which rows each ring picture must convert again.
#include "host/stream/stale_rows.h"

#include <gtest/gtest.h>

namespace nyro::host::stream {
namespace {

using Rows = std::optional<std::vector<RowBand>>;

// take(i) gives nullopt when ring picture i must be converted whole. Otherwise it gives the bands
// changed since i was last taken, merged where they overlap or touch. whole marks one picture and
// all marks every picture.
TEST(StaleRows, EachRingPictureCatchesUpOnWhatChangedSinceItWasWritten) {
  StaleRows stale;
  for (std::size_t i = 0; i < kRingSize; ++i) EXPECT_EQ(stale.take(i), Rows{}) << "new: whole";
  stale.changed({{10, 20}});
  EXPECT_EQ(stale.take(0), (Rows{{{10, 20}}}));
  stale.changed({{30, 40}});
  EXPECT_EQ(stale.take(0), (Rows{{{30, 40}}}));
  EXPECT_EQ(stale.take(1), (Rows{{{10, 20}, {30, 40}}})) << "both changes since it was written";
  stale.changed({{0, 100}});
  stale.changed({{0, 100}});
  stale.changed({{50, 120}});
  stale.changed({{120, 130}});
  // The bands 0..100 twice, then 50..120 and 120..130, overlap or meet end to start, so they merge
  // into 0..130.
  EXPECT_EQ(stale.take(1), (Rows{{{0, 130}}})) << "rows that changed again are converted once";
  stale.whole(2);  // painted black
  EXPECT_EQ(stale.take(2), Rows{});
  // After a take, an empty list means nothing changed, which is different from nullopt, meaning
  // the whole picture.
  EXPECT_EQ(stale.take(2), (Rows{std::vector<RowBand>{}})) << "nothing changed since";
  stale.all();
  for (std::size_t i = 0; i < kRingSize; ++i) EXPECT_EQ(stale.take(i), Rows{});
  for (int n = 0; n < 100; ++n) stale.changed({{2 * n, 2 * n + 1}});
  // A hundred separate bands pass the band limit, so picture 3 falls back to whole.
  EXPECT_EQ(stale.take(3), Rows{}) << "too many bands: whole";
}

}  // namespace
}  // namespace nyro::host::stream
