/*
 * Holds the timing arithmetic of the capture loop: the interval and threshold for a rate, the next
 * frame slot after a submit, and whether a picture goes to the encoder now.
 */
#include "host/stream/pacing.h"

#include <algorithm>

namespace nyro::host::stream {

Pacing pacing_for(std::uint32_t fps) {
  Pacing p;
  p.interval_us = 1'000'000 / (fps == 0 ? 1 : fps);
  // Example: 60 fps gives 16666 us, and 14999 us as the threshold, stored as 14999000 ns.
  p.submit_threshold_ns = (p.interval_us * 9 / 10) * 1000;
  return p;
}

FrameSlot next_slot(const FrameSlot& last, PaceTime start, const Pacing& pacing) {
  const auto interval = std::chrono::microseconds(pacing.interval_us);
  const auto threshold = std::chrono::nanoseconds(pacing.submit_threshold_ns);
  FrameSlot next;
  // If more than one interval has passed since the grid point, the grid restarts from this submit.
  // Otherwise it advances by one interval, so a late picture is made up.
  next.grid = start - last.grid > interval ? start + interval : last.grid + interval;
  next.due = std::max(next.grid, start + threshold);
  return next;
}

bool submit_due(const SubmitInputs& in, const Pacing& pacing) {
  // Unless the target is missing, nothing goes out before the first picture has arrived.
  if (!in.target_missing && !in.captured) return false;
  if (in.fresh && in.to_slot.count() <= 0 &&
      in.elapsed.count() >= static_cast<std::int64_t>(pacing.submit_threshold_ns)) {
    return true;
  }
  if (in.keyframe_request && in.elapsed >= kKeyframeMinimum) return true;
  return in.elapsed >= kRepeatEvery;
}

}  // namespace nyro::host::stream
