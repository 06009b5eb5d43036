// Somewhere 16-bit stereo sound is played: the player's speakers, a guest's microphone on the host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/result.h"
#include "sound/endpoint.h"

namespace nyro::sound {

class Sink {
 public:
  virtual ~Sink() = default;
  // Plays 16-bit stereo frames, dropping them when too much is queued.
  virtual void play(std::span<const std::uint8_t> frames) = 0;
};

// An output of `rate` frames per second on the device (the default output when none is given).
Result<std::unique_ptr<Sink>> open_sink(std::uint32_t rate,
                                        const std::optional<Endpoint>& device = std::nullopt);

}  // namespace nyro::sound
