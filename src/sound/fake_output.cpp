/*
 * Models a device queue that drains at rate frames per second of the test clock. Each query, write
 * and prefill first advances the queue by the time passed since last_. All of this runs under one
 * mutex, so a test may drive it from another thread.
 */
#include "sound/fake_output.h"

namespace nyro::sound {

FakeOutput::FakeOutput(std::uint32_t rate, std::uint32_t buffer_frames, const Clock& clock)
    : clock_(clock), rate_(rate), buffer_frames_(buffer_frames), last_(clock.now()) {}

void FakeOutput::advance_locked() {
  const auto now = clock_.now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count();
  if (elapsed <= 0) return;
  // Counts only whole frames: at 48000 Hz, 10 ms elapsed plays 480 frames.
  const std::uint64_t played = static_cast<std::uint64_t>(elapsed) * rate_ / 1'000'000'000u;
  if (played >= queued_) {
    queued_ = 0;
    last_ = now;  // an idle device saves up no time
    return;
  }
  queued_ -= played;
  // last_ moves only by the time those whole frames took, so a leftover fraction of a frame
  // carries into the next advance.
  last_ += std::chrono::nanoseconds(played * 1'000'000'000u / rate_);
}

Result<std::uint32_t> FakeOutput::queued_frames() {
  std::lock_guard lock(mu_);
  if (fail_queries_) return fail("queue query failed");
  advance_locked();
  return static_cast<std::uint32_t>(queued_);
}

Status FakeOutput::write(std::span<const std::uint8_t> frames) {
  std::lock_guard lock(mu_);
  if (fail_writes_) return fail("write failed");
  advance_locked();
  if (frames.size() % 4 != 0) return fail("partial frame written");
  if (queued_ + frames.size() / 4 > buffer_frames_) return fail("queue overrun");
  // Writing to an empty queue restarts the clock, so the idle gap before the write does not count
  // as playback.
  if (queued_ == 0) last_ = clock_.now();
  queued_ += frames.size() / 4;
  writes_.emplace_back(frames.begin(), frames.end());
  return {};
}

void FakeOutput::prefill(std::uint32_t frames) {
  std::lock_guard lock(mu_);
  advance_locked();
  if (queued_ == 0) last_ = clock_.now();
  queued_ += frames;
}

void FakeOutput::fail_queries(bool fail) {
  std::lock_guard lock(mu_);
  fail_queries_ = fail;
}

void FakeOutput::fail_writes(bool fail) {
  std::lock_guard lock(mu_);
  fail_writes_ = fail;
}

std::vector<std::vector<std::uint8_t>> FakeOutput::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

}  // namespace nyro::sound
