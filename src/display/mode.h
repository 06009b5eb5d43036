// Display modes of one screen and the rule that picks the mode for a player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace nyro::display {

struct Mode {
  std::uint32_t id = 0;  // the X server's mode id
  std::uint32_t width = 0, height = 0;
  std::uint32_t rate = 0;  // Hz
  std::uint32_t bits_per_pixel = 32;
  bool operator==(const Mode&) const = default;
};

// The mode closest to a player of `width` x `height` at `rate` Hz among `modes` (in the screen's
// order): same shape within 2 %, at least as large, the smallest such size, then the smallest
// rate that reaches `rate` (else the largest). Modes of another depth than 32 bits or the
// current mode's are skipped. Gives the index of the mode, or nothing when none fits.
std::optional<std::size_t> pick(const std::vector<Mode>& modes, const Mode& current,
                                std::uint32_t width, std::uint32_t height, std::uint32_t rate);

}  // namespace nyro::display
