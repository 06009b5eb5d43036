// The device side of an audio output: a playback stream of 16-bit stereo frames.
#pragma once

#include <cstdint>
#include <span>

#include "core/result.h"

namespace nyro::sound {

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // The size of the stream's queue in frames, as the system granted it.
  virtual std::uint32_t buffer_frames() const = 0;
  // Frames written and not yet played.
  virtual Result<std::uint32_t> queued_frames() = 0;
  // Queues whole frames (4 bytes each: left, right, signed 16-bit little-endian) behind those
  // already queued. The caller keeps within the room the queue has left.
  virtual Status write(std::span<const std::uint8_t> frames) = 0;
};

}  // namespace nyro::sound
