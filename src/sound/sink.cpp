/*
 * Adapts an AudioOut to the Sink interface: open_sink opens the output for the rate and device and
 * returns it owned behind the abstract type, passing any open failure on unchanged.
 */
#include "sound/sink.h"

#include <utility>

#include "sound/audio_out.h"

namespace nyro::sound {

namespace {

class AudioOutSink final : public Sink {
 public:
  explicit AudioOutSink(AudioOut out) : out_(std::move(out)) {}
  void play(std::span<const std::uint8_t> frames) override { out_.play(frames); }

 private:
  AudioOut out_;
};

}  // namespace

Result<std::unique_ptr<Sink>> open_sink(std::uint32_t rate, const std::optional<Endpoint>& device) {
  auto out = AudioOut::open(rate, device);
  if (!out) return out.take_error();
  return std::unique_ptr<Sink>(std::make_unique<AudioOutSink>(std::move(*out)));
}

}  // namespace nyro::sound
