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

  // A 100 ms queue that starts playing as soon as anything is in it: the caller keeps it short
  // and puts silence ahead of the first packet after it ran dry.
  const std::uint32_t bytes = static_cast<std::uint32_t>(pa_usec_to_bytes(100'000, &spec));
  pa_buffer_attr attr{};
  attr.maxlength = bytes;
  attr.tlength = bytes;
  attr.prebuf = 4;
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  const char* sink = device ? device->id.c_str() : nullptr;
  if (pa_stream_connect_playback(out->stream_, sink, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) <
      0) {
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
  const std::uint32_t queue =
      granted != nullptr ? std::min(granted->tlength, granted->maxlength) : bytes;
  out->buffer_frames_ = queue / 4;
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
  const pa_timing_info* t = pa_stream_get_timing_info(stream_);
  if (t == nullptr || t->write_index_corrupt != 0 || t->read_index_corrupt != 0) {
    return fail("output queue unknown");
  }
  const std::int64_t queued = t->write_index - t->read_index;
  return static_cast<std::uint32_t>(queued > 0 ? queued / 4 : 0);
}

Status PulseOutput::write(std::span<const std::uint8_t> frames) {
  if (pa_stream_write(stream_, frames.data(), frames.size(), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
    return fail("output write failed: " + conn_->last_error());
  }
  conn_->pump();  // send it now rather than with the next packet
  return {};
}

}  // namespace nyro::sound
