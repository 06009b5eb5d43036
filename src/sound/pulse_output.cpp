#include "sound/pulse_output.h"

#include <pulse/stream.h>

namespace nyro::sound {
namespace {

constexpr std::chrono::milliseconds kQueryTimeout{250};

bool stream_settled(pa_stream* s) {
  const auto state = pa_stream_get_state(s);
  return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
}

}  // namespace

Result<std::unique_ptr<PulseOutput>> PulseOutput::open(std::uint32_t rate,
                                                       const std::optional<Endpoint>& device) {
  pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 2};
  if (pa_sample_spec_valid(&spec) == 0) {
    return fail("unsupported sample rate " + std::to_string(rate));
  }
  auto conn = PulseConnection::connect();
  if (!conn) return conn.take_error();
  std::unique_ptr<PulseOutput> out(new PulseOutput());
  out->conn_ = std::move(*conn);
  out->stream_ = pa_stream_new(out->conn_->context(), "nyro", &spec, nullptr);
  if (out->stream_ == nullptr)
    return fail("cannot make a sound stream: " + out->conn_->last_error());

  // Room for 100 ms that starts playing as soon as anything is in it: the caller keeps the queue
  // short and puts silence ahead of the first packet after it ran dry. The server is asked for a
  // short total latency, so the device itself holds only a few milliseconds ahead of what is
  // heard (left to itself a sink renders up to its default latency ahead, which alone would
  // exceed the caller's 60 ms limit).
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(pa_usec_to_bytes(100'000, &spec));
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(30'000, &spec));
  attr.prebuf = 4;
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  const char* sink = device ? device->id.c_str() : nullptr;
  if (pa_stream_connect_playback(out->stream_, sink, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                 nullptr) < 0) {
    return fail("cannot open the output: " + out->conn_->last_error());
  }
  pa_stream* s = out->stream_;
  if (auto st = out->conn_->run_until([s] { return stream_settled(s); }, "opening the output");
      !st) {
    return st.take_error();
  }
  if (pa_stream_get_state(s) != PA_STREAM_READY) {
    return fail("cannot open the output: " + out->conn_->last_error());
  }
  const pa_buffer_attr* granted = pa_stream_get_buffer_attr(s);
  const std::uint32_t room =
      granted != nullptr ? std::min(granted->maxlength, attr.maxlength) : attr.maxlength;
  out->buffer_frames_ = room / 4;
  out->rate_ = rate;
  return out;
}

PulseOutput::~PulseOutput() {
  if (unanswered_ != nullptr) {
    pa_operation_cancel(unanswered_);
    pa_operation_unref(unanswered_);
  }
  if (stream_ != nullptr) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
}

Result<std::uint32_t> PulseOutput::queued_frames() {
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return fail("output stream closed");
  // Asked once per packet: a server that stops answering costs one short wait; after that the
  // same query is only looked at again, without waiting, until the server answers it.
  if (unanswered_ != nullptr) {
    conn_->pump();
    if (pa_operation_get_state(unanswered_) == PA_OPERATION_RUNNING) {
      return fail("reading the output queue: the sound server did not answer");
    }
    pa_operation_unref(unanswered_);
    unanswered_ = nullptr;
  }
  pa_operation* op = pa_stream_update_timing_info(stream_, nullptr, nullptr);
  if (op == nullptr) return fail("reading the output queue: " + conn_->last_error());
  if (auto s = conn_->run_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
                                "reading the output queue", kQueryTimeout);
      !s) {
    unanswered_ = op;
    return s.take_error();
  }
  pa_operation_unref(op);
  // Everything written and not yet heard: what waits in the stream plus what the server has
  // already handed to the device (a null or hardware sink renders ahead of real time, so the
  // stream's own queue alone reads empty while the device still holds tens of milliseconds).
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream_, &latency, &negative) < 0) {
    return fail("output queue unknown: " + conn_->last_error());
  }
  if (negative != 0) return 0u;
  return static_cast<std::uint32_t>(latency * rate_ / 1'000'000);
}

Status PulseOutput::write(std::span<const std::uint8_t> frames) {
  if (pa_stream_write(stream_, frames.data(), frames.size(), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
    return fail("output write failed: " + conn_->last_error());
  }
  conn_->pump();  // send it now rather than with the next packet
  return {};
}

}  // namespace nyro::sound
