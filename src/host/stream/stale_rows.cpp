#include "host/stream/stale_rows.h"

namespace nyro::host::stream {

void StaleRows::all() {
  for (Entry& e : entries_) {
    e.whole = true;
    e.rows.clear();
  }
}

void StaleRows::whole(std::size_t index) {
  Entry& e = entries_[index % kRingSize];
  e.whole = true;
  e.rows.clear();
}

void StaleRows::changed(const std::vector<RowBand>& rows) {
  for (Entry& e : entries_) {
    if (e.whole) continue;
    e.rows.insert(e.rows.end(), rows.begin(), rows.end());
    if (e.rows.size() > kMaxBands) whole(static_cast<std::size_t>(&e - entries_.data()));
  }
}

std::optional<std::vector<RowBand>> StaleRows::take(std::size_t index) {
  Entry& e = entries_[index % kRingSize];
  std::optional<std::vector<RowBand>> lag;
  if (!e.whole) lag = std::move(e.rows);
  e.whole = false;
  e.rows.clear();
  return lag;
}

}  // namespace nyro::host::stream
