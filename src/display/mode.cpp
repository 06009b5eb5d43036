/*
 * Chooses a display mode in three passes over the list: the smallest candidate size, then the rate
 * for that size, then the first index that has both.
 */
#include "display/mode.h"

#include <cmath>

namespace nyro::display {

std::optional<std::size_t> pick(const std::vector<Mode>& modes, const Mode& current,
                                std::uint32_t width, std::uint32_t height, std::uint32_t rate) {
  // A zero height would make the aspect a division by zero.
  if (height == 0) return std::nullopt;
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  auto candidate = [&](const Mode& m) {
    if (m.bits_per_pixel != 32 && m.bits_per_pixel != current.bits_per_pixel) return false;
    if (m.width < width || m.height < height || m.height == 0) return false;
    const float shape = static_cast<float>(m.width) / static_cast<float>(m.height);
    // Relative shape difference; e.g. a 1280x720 player (1.778) accepts 1920x1080 but not
    // 1920x1200 (1.6, 10 % off).
    return std::fabs(shape - aspect) / aspect < 0.02f;
  };
  std::optional<std::size_t> smallest;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (!candidate(modes[i])) continue;
    if (!smallest ||
        modes[i].width * modes[i].height < modes[*smallest].width * modes[*smallest].height)
      smallest = i;
  }
  if (!smallest) return std::nullopt;
  const std::uint32_t w = modes[*smallest].width, h = modes[*smallest].height;
  std::optional<std::uint32_t> reaching, largest;
  for (const auto& m : modes) {
    if (!candidate(m) || m.width != w || m.height != h) continue;
    // E.g. rates 50, 60 and 144 at one size: a wanted 59 gives 60, and a wanted 200 falls back to
    // 144.
    if (m.rate >= rate && (!reaching || m.rate < *reaching)) reaching = m.rate;
    if (!largest || m.rate > *largest) largest = m.rate;
  }
  const std::uint32_t wanted = reaching ? *reaching : *largest;
  for (std::size_t i = 0; i < modes.size(); ++i)
    if (candidate(modes[i]) && modes[i].width == w && modes[i].height == h &&
        modes[i].rate == wanted)
      return i;
  return std::nullopt;
}

}  // namespace nyro::display
