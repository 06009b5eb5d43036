// A 16-bit stereo output stream that plays what arrives and keeps its latency short by dropping
// rather than queueing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/result.h"
#include "sound/endpoint.h"
#include "sound/output_stream.h"

namespace nyro::sound {

class AudioOut {
 public:
  // Opens a stream of rate frames per second on the device, or on the default output device
  // when none is given. The sound server converts to the device's own format and rate.
  static Result<AudioOut> open(std::uint32_t rate, const std::optional<Endpoint>& device = {});
  // Plays through a stream made elsewhere (another backend, a test double).
  AudioOut(std::uint32_t rate, std::unique_ptr<OutputStream> stream);

  // Queues the packet's whole frames (a trailing partial frame is ignored), or drops the whole
  // packet when more than 60 ms are already queued or it does not fit. After the queue ran dry,
  // 10 ms of silence go ahead of the packet. Failures drop the packet silently.
  void play(std::span<const std::uint8_t> packet);

  std::uint32_t rate() const { return rate_; }
  std::uint32_t buffer_frames() const { return stream_->buffer_frames(); }

 private:
  std::unique_ptr<OutputStream> stream_;
  std::uint32_t rate_;
};

}  // namespace nyro::sound
