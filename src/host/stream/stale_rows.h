// Which rows of each ring picture lag behind the screen picture, so that a ring picture is
// brought up to date by converting only the rows that changed since it was last written.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "host/stream/damage_bands.h"
#include "host/stream/pacing.h"

namespace nyro::host::stream {

class StaleRows {
 public:
  // Every ring picture needs a whole conversion (new surfaces, a new source or content rect).
  void all();
  // Ring picture `index` needs a whole conversion (it was painted black).
  void whole(std::size_t index);
  // These rows of the screen picture changed: every ring picture lags in them.
  void changed(const std::vector<RowBand>& rows);
  // The rows ring picture `index` lags in, nothing when it needs a whole conversion; from then
  // on it counts as up to date.
  std::optional<std::vector<RowBand>> take(std::size_t index);

 private:
  // More bands than this are not worth keeping apart: the picture is converted whole.
  static constexpr std::size_t kMaxBands = 64;
  struct Entry {
    bool whole = true;
    std::vector<RowBand> rows;
  };
  std::array<Entry, kRingSize> entries_;
};

}  // namespace nyro::host::stream
