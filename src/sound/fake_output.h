// An output stream that plays on a test clock and records what was written.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/clock.h"
#include "sound/output_stream.h"

namespace nyro::sound {

class FakeOutput final : public OutputStream {
 public:
  // Plays rate frames per second of clock time from a queue of buffer_frames frames.
  FakeOutput(std::uint32_t rate, std::uint32_t buffer_frames, const Clock& clock);

  std::uint32_t buffer_frames() const override { return buffer_frames_; }
  Result<std::uint32_t> queued_frames() override;
  Status write(std::span<const std::uint8_t> frames) override;

  // Puts frames in the queue as if written, without recording them.
  void prefill(std::uint32_t frames);
  // Makes the next calls fail.
  void fail_queries(bool fail);
  void fail_writes(bool fail);
  // Every write so far, each as its bytes.
  std::vector<std::vector<std::uint8_t>> writes() const;

 private:
  void advance_locked();
  const Clock& clock_;
  const std::uint32_t rate_, buffer_frames_;
  mutable std::mutex mu_;
  std::uint64_t queued_ = 0;
  Clock::time_point last_;
  bool fail_queries_ = false, fail_writes_ = false;
  std::vector<std::vector<std::uint8_t>> writes_;
};

}  // namespace nyro::sound
