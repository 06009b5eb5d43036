/*
 * Captures the default output's monitor and streams it as numbered AudioChunk payloads.
 * open_loopback opens the recording, and capture_loop converts and chunks each packet. run wires
 * the loop to the fan-out and the shared stop flag, and sound_thread wraps run with error
 * printing.
 */
#include "host/audio/capture.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "host/stream/fanout.h"
#include "host/stream/shared.h"
#include "proto/messages.h"
#include "proto/packet_kind.h"
#include "sound/pulse_capture.h"
#include "sound/pulse_connection.h"
#include "sound/stereo16.h"

namespace nyro::host::audio {

Result<std::unique_ptr<sound::CaptureStream>> open_loopback() {
  auto conn = sound::PulseConnection::connect();
  if (!conn) return conn.take_error();
  // Looked up to check that a monitor exists and to get the source passed to open; its id is
  // replaced below.
  auto monitor = (*conn)->source("@DEFAULT_MONITOR@", "sound output");
  if (!monitor) return monitor.take_error();
  sound::CaptureOptions options;
  options.stream_name = "nyro host sound";
  options.what = "the sound output";
  options.fragment = std::chrono::microseconds(5'000);
  // Record by the special name, not the monitor found: the server then keeps the recording on
  // whatever output is the default.
  monitor->id = "@DEFAULT_MONITOR@";
  auto stream = sound::PulseCapture::open(std::move(*conn), *monitor, options);
  if (!stream) return stream.take_error();
  return std::unique_ptr<sound::CaptureStream>(std::move(*stream));
}

Status capture_loop(sound::CaptureStream& stream, const std::atomic<bool>& stop, const Send& send,
                    const std::function<void()>& idle) {
  const sound::CaptureFormat f = stream.format();
  std::vector<std::int16_t> samples;
  samples.reserve(4096);
  // One payload buffer, sized for the header plus the most samples at two bytes each, is reused
  // for every chunk.
  std::vector<std::uint8_t> payload(proto::AudioChunk::kHeaderSize +
                                    2 * proto::AudioChunk::kMaxAudioSamples);
  std::uint32_t sequence = 0;
  while (!stop.load()) {
    auto next = stream.next();
    if (!next) return next.take_error();
    // An empty result means no packet waits yet, unlike an error.
    if (!*next) {
      idle();
      continue;
    }
    const sound::CapturePacket& p = **next;
    samples.clear();
    if (p.silent || p.data.empty()) {
      // Silent or empty packets become zeros, two values per frame for the two channels.
      samples.assign(static_cast<std::size_t>(p.frames) * 2, 0);
    } else {
      // Never past the bytes handed over, whatever the frame count says.
      const std::size_t bytes =
          std::min<std::size_t>(p.data.size(), std::size_t{p.frames} * f.block_align);
      sound::to_stereo16(p.data.first(bytes), f.block_align, f.channels, f.bits_per_sample, f.kind,
                         samples);
    }
    // Released before sending, since the samples are already copied out of the packet.
    if (auto s = stream.release(); !s) return s;
    // For example, 600 frames give 1200 values, sent as chunks of 480, 480 and 240; the sequence
    // is pre-incremented, so the first chunk is 1.
    for (std::size_t at = 0; at < samples.size(); at += proto::AudioChunk::kMaxAudioSamples) {
      const std::size_t n =
          std::min(samples.size() - at, std::size_t{proto::AudioChunk::kMaxAudioSamples});
      const std::size_t size =
          proto::AudioChunk::write(++sequence, f.rate, std::span(samples).subspan(at, n), payload);
      send(std::span(payload).first(size));
    }
  }
  return {};
}

Status run(std::shared_ptr<stream::Fanout> fanout, std::shared_ptr<stream::Shared> shared) {
  auto stream = open_loopback();
  if (!stream) return stream.take_error();
  // The send lambda holds fanout by reference, which stays valid because fanout is a parameter of
  // this call and capture_loop returns before it ends.
  return capture_loop(
      **stream, shared->stop,
      [&](std::span<const std::uint8_t> payload) {
        fanout->send(proto::kind_byte(proto::PacketKind::AudioChunk), payload);
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
}

void sound_thread(std::shared_ptr<stream::Fanout> fanout, std::shared_ptr<stream::Shared> shared) {
  if (auto s = run(std::move(fanout), std::move(shared)); !s) {
    std::fprintf(stderr, "[audio] stopped: %s\n", s.error().c_str());
    std::fflush(stderr);
  }
}

}  // namespace nyro::host::audio
