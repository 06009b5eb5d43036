// An output stream on the PulseAudio server.
#pragma once

#include <memory>
#include <optional>

#include "core/result.h"
#include "sound/endpoint.h"
#include "sound/output_stream.h"
#include "sound/pulse_connection.h"

struct pa_operation;
struct pa_stream;

namespace nyro::sound {

class PulseOutput final : public OutputStream {
 public:
  // A 16-bit stereo stream of rate frames per second with a 100 ms queue, on the device or on
  // the server's default output.
  static Result<std::unique_ptr<PulseOutput>> open(std::uint32_t rate,
                                                   const std::optional<Endpoint>& device);
  ~PulseOutput() override;

  std::uint32_t buffer_frames() const override { return buffer_frames_; }
  // Frames written and not yet played, including those the server has already handed to the
  // device.
  Result<std::uint32_t> queued_frames() override;
  Status write(std::span<const std::uint8_t> frames) override;

 private:
  PulseOutput() = default;
  std::unique_ptr<PulseConnection> conn_;
  pa_stream* stream_ = nullptr;
  std::uint32_t buffer_frames_ = 0;
  std::uint32_t rate_ = 0;
  // A queue query the server has not answered in time; while it is outstanding, packets are
  // dropped at once instead of waiting again.
  pa_operation* unanswered_ = nullptr;
};

}  // namespace nyro::sound
