/*
 * Lets readers wait for rows a writer is still filling. plan starts a picture, reach only ever
 * raises reached_, abort wakes everyone with failure, and wait works out from the planned bands
 * how far the writer must get.
 */
#include "picture/row_gate.h"

#include <algorithm>

namespace nyro::picture {

void RowGate::plan(std::vector<RowSpan> bands) {
  std::lock_guard lock(mu_);
  bands_ = std::move(bands);
  reached_ = 0;
  aborted_ = false;
}

void RowGate::reach(std::int32_t row) {
  {
    std::lock_guard lock(mu_);
    if (row <= reached_) return;
    reached_ = row;
  }
  moved_.notify_all();
}

void RowGate::abort() {
  {
    std::lock_guard lock(mu_);
    aborted_ = true;
  }
  moved_.notify_all();
}

bool RowGate::wait(std::int32_t first, std::int32_t last) {
  std::unique_lock lock(mu_);
  // The rows are final once every band they share rows with is written as far as they go.
  std::int32_t needed = 0;
  for (const RowSpan& band : bands_) {
    // Bands [0,100) and [300,400) with wait(50, 350) give needed = max(100, 350) = 350; rows
    // overlapping no band need nothing.
    if (band.first < last && band.last > first)
      needed = std::max(needed, std::min(band.last, last));
  }
  if (aborted_ || reached_ >= needed) return !aborted_;
  ++waiting_;
  moved_.wait(lock, [&] { return aborted_ || reached_ >= needed; });
  --waiting_;
  return !aborted_;
}

bool RowGate::aborted() const {
  std::lock_guard lock(mu_);
  return aborted_;
}

int RowGate::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace nyro::picture
