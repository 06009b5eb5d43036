// The device side of the microphone: captured packets in the device's own format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/result.h"
#include "sound/stereo16.h"

namespace nyro::sound {

struct CaptureFormat {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t block_align = 0;  // bytes per frame
  std::uint32_t bits_per_sample = 0;
  SampleKind kind = SampleKind::Integer;
};

struct CapturePacket {
  std::span<const std::uint8_t> data;  // empty for a silent packet
  std::uint32_t frames = 0;
  bool silent = false;
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual CaptureFormat format() const = 0;
  // The next captured packet, or none when nothing waits; it stays valid until release().
  virtual Result<std::optional<CapturePacket>> next() = 0;
  // Gives back the packet that next() handed out.
  virtual Status release() = 0;
};

}  // namespace nyro::sound
