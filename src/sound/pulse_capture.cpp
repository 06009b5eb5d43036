/*
 * Opens a PulseAudio record stream on a source and hands out its captured data one server fragment
 * at a time. open picks the sample format, creates and connects the stream on the connection it
 * takes over, then waits until the stream is ready or has failed. next peeks at the front fragment
 * without removing it and release drops it, so each packet from next is released before the
 * following call to next.
 */
#include "sound/pulse_capture.h"

#include <pulse/stream.h>

namespace nyro::sound {

Result<std::unique_ptr<PulseCapture>> PulseCapture::open(std::unique_ptr<PulseConnection> conn,
                                                         const SourceSpec& source,
                                                         const CaptureOptions& options) {
  pa_sample_spec spec{};
  CaptureFormat f;
  // Only the two integer formats are asked for as the source has them; any other format is
  // requested as 32-bit float.
  switch (source.format) {
    case PA_SAMPLE_S16LE:
      spec.format = PA_SAMPLE_S16LE;
      f.bits_per_sample = 16;
      f.kind = SampleKind::Integer;
      break;
    case PA_SAMPLE_S32LE:
      spec.format = PA_SAMPLE_S32LE;
      f.bits_per_sample = 32;
      f.kind = SampleKind::Integer;
      break;
    default:
      spec.format = PA_SAMPLE_FLOAT32LE;
      f.bits_per_sample = 32;
      f.kind = SampleKind::Float;
      break;
  }
  spec.rate = source.rate;
  spec.channels = static_cast<std::uint8_t>(source.channels);
  // The count is tested before relying on the u8 cast, which would wrap a count above 255.
  if (source.channels == 0 || source.channels > PA_CHANNELS_MAX ||
      pa_sample_spec_valid(&spec) == 0) {
    return fail(options.what + "'s format (" + std::to_string(source.rate) + " Hz, " +
                std::to_string(source.channels) + " channels) is not supported");
  }
  f.rate = spec.rate;
  f.channels = spec.channels;
  f.block_align = static_cast<std::uint32_t>(pa_frame_size(&spec));

  std::unique_ptr<PulseCapture> cap(new PulseCapture());
  cap->conn_ = std::move(conn);
  cap->format_ = f;
  cap->what_ = options.what;
  cap->stream_ = pa_stream_new(cap->conn_->context(), options.stream_name.c_str(), &spec, nullptr);
  if (cap->stream_ == nullptr) {
    return fail("cannot record " + options.what + ": " + cap->conn_->last_error());
  }
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // Example: 10 000 µs of two-channel float at 48 000 Hz asks for 3840 bytes per delivery.
  attr.fragsize = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(options.fragment.count()), &spec));
  if (pa_stream_connect_record(cap->stream_, source.id.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) <
      0) {
    return fail("cannot record " + options.what + ": " + cap->conn_->last_error());
  }
  pa_stream* s = cap->stream_;
  auto settled = [s] {
    const auto state = pa_stream_get_state(s);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  };
  if (auto st = cap->conn_->run_until(settled, "opening " + options.what); !st) {
    return st.take_error();
  }
  // The wait also ends when the stream fails, so readiness is checked here.
  if (pa_stream_get_state(s) != PA_STREAM_READY) {
    return fail("cannot record " + options.what + ": " + cap->conn_->last_error());
  }
  return cap;
}

// conn_ is destroyed after this body, so the context is still alive for the disconnect.
PulseCapture::~PulseCapture() {
  if (stream_ != nullptr) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
}

Result<std::optional<CapturePacket>> PulseCapture::next() {
  conn_->pump();
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
    return fail("recording " + what_ + " ended: " + conn_->last_error());
  }
  if (pa_stream_readable_size(stream_) == 0) return std::optional<CapturePacket>{};
  const void* data = nullptr;
  std::size_t bytes = 0;
  if (pa_stream_peek(stream_, &data, &bytes) < 0) {
    return fail("reading " + what_ + ": " + conn_->last_error());
  }
  if (bytes == 0) return std::optional<CapturePacket>{};  // nothing, and nothing to give back
  CapturePacket p;
  // A trailing partial frame is left out of the count.
  p.frames = static_cast<std::uint32_t>(bytes / format_.block_align);
  if (data == nullptr) {
    p.silent = true;  // a hole in the recording
  } else {
    p.data = {static_cast<const std::uint8_t*>(data), bytes};
  }
  return std::optional<CapturePacket>(p);
}

Status PulseCapture::release() {
  // Drops the fragment the last call to next peeked at.
  if (pa_stream_drop(stream_) < 0) return fail("reading " + what_ + ": " + conn_->last_error());
  return {};
}

}  // namespace nyro::sound
