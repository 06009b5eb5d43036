// A capture stream on the PulseAudio server.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/result.h"
#include "sound/capture_stream.h"
#include "sound/pulse_connection.h"

struct pa_stream;

namespace nyro::sound {

// How a recording presents itself.
struct CaptureOptions {
  std::string stream_name = "nyro microphone";  // what the sound server's mixers show
  std::string what = "the microphone";          // names it in errors
  std::chrono::microseconds fragment{10'000};   // how much sound the server hands over at once
};

class PulseCapture final : public CaptureStream {
 public:
  // Records the source at its own rate and channel count; 16-bit, 32-bit and float samples
  // are taken as the source has them, anything else is asked for as float.
  static Result<std::unique_ptr<PulseCapture>> open(std::unique_ptr<PulseConnection> conn,
                                                    const SourceSpec& source,
                                                    const CaptureOptions& options = {});
  ~PulseCapture() override;

  CaptureFormat format() const override { return format_; }
  Result<std::optional<CapturePacket>> next() override;
  Status release() override;

 private:
  PulseCapture() = default;
  std::unique_ptr<PulseConnection> conn_;
  pa_stream* stream_ = nullptr;
  CaptureFormat format_;
  std::string what_;
};

}  // namespace nyro::sound
