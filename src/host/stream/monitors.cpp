/*
 * Picks monitors by rectangle geometry. choose_monitor walks fixed fallbacks: the wished
 * rectangle, then the primary, then the one at the origin, then the first. monitor_of ranks
 * monitors by their overlap area with a window, falling back to the smallest squared gap. Both
 * return an index into the given list.
 */
#include "host/stream/monitors.h"

#include <algorithm>
#include <cstdint>

namespace nyro::host::stream {
namespace {

std::int64_t overlap(const Rect& a, const Rect& b) {
  // The values are widened to 64 bits before multiplying, so large rectangles cannot overflow. A
  // negative width or height means no overlap.
  const std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
  const std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between two rectangles (0 when they touch or overlap).
std::int64_t gap(const Rect& a, const Rect& b) {
  // At most one of the two differences is positive per axis. Example: a at x 0..100 and b at
  // 130..200 give dx = 30.
  const std::int64_t dx =
      std::max<std::int64_t>({0, std::int64_t{b.left} - a.right, std::int64_t{a.left} - b.right});
  const std::int64_t dy =
      std::max<std::int64_t>({0, std::int64_t{b.top} - a.bottom, std::int64_t{a.top} - b.bottom});
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<std::size_t> choose_monitor(const std::vector<Monitor>& monitors,
                                          const CaptureWish& wish) {
  if (wish.monitor) {
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      // Rectangles must match exactly, so a monitor that moved or changed size no longer counts as
      // the wished one.
      if (monitors[i].rect == *wish.monitor) return i;
    }
    // When the wish is not strict, the search falls through to the main-monitor rules below.
    if (wish.strict) return std::nullopt;
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].primary) return i;
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].rect.left == 0 && monitors[i].rect.top == 0) return i;
  }
  if (monitors.empty()) return std::nullopt;
  return 0;
}

std::optional<std::size_t> monitor_of(const Rect& window, const std::vector<Monitor>& monitors) {
  std::optional<std::size_t> best;
  std::int64_t best_overlap = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const std::int64_t o = overlap(window, monitors[i].rect);
    // Strictly greater keeps the first of equal overlaps. best stays empty when no monitor
    // overlaps at all.
    if (o > best_overlap) {
      best = i;
      best_overlap = o;
    }
  }
  if (best) return best;
  std::int64_t best_gap = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const std::int64_t g = gap(window, monitors[i].rect);
    // best is empty on entry, so the first monitor is taken whatever its gap. After that, only a
    // strictly smaller gap replaces it.
    if (!best || g < best_gap) {
      best = i;
      best_gap = g;
    }
  }
  return best;
}

}  // namespace nyro::host::stream
