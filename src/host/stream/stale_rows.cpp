/*
 * Keeps, for each ring slot, either a whole-conversion flag or the sorted, joined row bands
 * changed since the slot was last taken; changed adds to every slot, and take hands the lag out
 * and resets the slot.
 */
#include "host/stream/stale_rows.h"

#include <algorithm>

namespace nyro::host::stream {

void StaleRows::all() {
  for (Entry& e : entries_) {
    e.whole = true;
    e.rows.clear();
  }
}

void StaleRows::whole(std::size_t index) {
  // The index wraps by kRingSize, so a running frame count can be passed.
  Entry& e = entries_[index % kRingSize];
  e.whole = true;
  e.rows.clear();
}

void StaleRows::changed(const std::vector<RowBand>& rows) {
  for (Entry& e : entries_) {
    if (e.whole) continue;
    // Kept sorted and joined, so rows that changed in several grabs are converted once.
    e.rows.insert(e.rows.end(), rows.begin(), rows.end());
    std::sort(e.rows.begin(), e.rows.end(),
              [](const RowBand& a, const RowBand& b) { return a.first < b.first; });
    // Joins in place: {0,4},{3,8},{8,9},{10,12} become {0,9},{10,12}; bands that only touch join
    // too.
    std::size_t kept = 0;
    for (const RowBand& band : e.rows) {
      if (kept > 0 && band.first <= e.rows[kept - 1].last) {
        e.rows[kept - 1].last = std::max(e.rows[kept - 1].last, band.last);
      } else {
        e.rows[kept++] = band;
      }
    }
    e.rows.resize(kept);
    if (e.rows.size() > kMaxBands) {
      e.whole = true;
      e.rows.clear();
    }
  }
}

std::optional<std::vector<RowBand>> StaleRows::take(std::size_t index) {
  Entry& e = entries_[index % kRingSize];
  std::optional<std::vector<RowBand>> lag;
  // A whole entry gives nullopt; its rows are already empty.
  if (!e.whole) lag = std::move(e.rows);
  e.whole = false;
  e.rows.clear();
  return lag;
}

}  // namespace nyro::host::stream
