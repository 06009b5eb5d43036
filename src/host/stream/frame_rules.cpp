// The pure rules of the fan-out: parameter-set detection and the parity decision.
#include <algorithm>
#include <cstring>

#include "host/stream/fanout.h"
#include "host/stream/shared.h"

namespace nyro::host::stream {

bool has_parameter_sets(std::span<const std::uint8_t> data, bool hevc) {
  if (data.size() < 4) return false;
  const std::size_t window = std::min<std::size_t>(data.size(), 96);
  // A start code 00 00 01 (also the tail of 00 00 00 01) with a NAL header byte after it.
  for (std::size_t i = 0; i + 3 < window; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const std::uint8_t header = data[i + 3];
    if (hevc ? (header & 0x7E) == 0x40 : (header & 0x1F) == 7) return true;
  }
  return false;
}

std::optional<bool> parity_setting(const char* fec) {
  if (fec != nullptr) {
    if (std::strcmp(fec, "1") == 0) return true;
    if (std::strcmp(fec, "0") == 0) return false;
  }
  return std::nullopt;
}

bool parity_wanted(std::optional<bool> setting, bool parity_default) {
  return setting.value_or(parity_default);
}

}  // namespace nyro::host::stream
