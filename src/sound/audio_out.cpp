/*
 * Plays 16-bit stereo packets of 4 bytes per frame through an OutputStream. The queue is checked
 * before each write so latency stays short, and open builds the stream with the PulseAudio
 * backend.
 */
#include "sound/audio_out.h"

#include <algorithm>
#include <vector>

#include "sound/pulse_output.h"

namespace nyro::sound {

AudioOut::AudioOut(std::uint32_t rate, std::unique_ptr<OutputStream> stream)
    : stream_(std::move(stream)), rate_(rate) {}

void AudioOut::play(std::span<const std::uint8_t> packet) {
  const std::uint64_t frames = packet.size() / 4;
  if (frames == 0) return;
  auto queued = stream_->queued_frames();
  if (!queued) return;
  const std::uint64_t q = *queued;
  // At 48000 frames per second, the limit is 2880 queued frames and the lead-in is 480 frames of
  // silence.
  if (q > std::uint64_t{rate_} * 60 / 1000) return;        // more than 60 ms waiting: drop
  const std::uint64_t silence = q == 0 ? rate_ / 100 : 0;  // ran dry: 10 ms ahead of it
  const std::uint64_t room = stream_->buffer_frames() > q ? stream_->buffer_frames() - q : 0;
  if (frames + silence > room) return;
  // The buffer starts zeroed, so its first silence*4 bytes are the silence and the packet's bytes
  // follow them.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>((frames + silence) * 4), 0);
  std::copy_n(packet.begin(), frames * 4, bytes.begin() + static_cast<std::ptrdiff_t>(silence * 4));
  (void)stream_->write(bytes);
}

Result<AudioOut> AudioOut::open(std::uint32_t rate, const std::optional<Endpoint>& device) {
  auto stream = PulseOutput::open(rate, device);
  if (!stream) return stream.take_error();
  return AudioOut(rate, std::move(*stream));
}

}  // namespace nyro::sound
