#include "host/stream/encode_thread.h"

#include <cstdio>
#include <string>
#include <vector>

#include "host/encoder/encoder.h"
#include "host/stream/fanout.h"
#include "host/stream/shared.h"
#include "proto/messages.h"

namespace nyro::host::stream {

void encode_thread(std::shared_ptr<encoder::VideoEncoder> encoder, std::shared_ptr<Fanout> fanout,
                   std::shared_ptr<Shared> shared, std::shared_ptr<InputRequests> requests,
                   bool hevc, bool full_color) {
  std::vector<std::uint8_t> parameter_sets;  // fetched once, at the first keyframe lacking them
  std::vector<std::uint8_t> prefixed;
  std::vector<std::uint8_t> buffer;
  buffer.reserve(proto::ParityChunk::kSize);

  auto send = [&](const encoder::EncodedFrame& frame) {
    std::span<const std::uint8_t> data = frame.data;
    if (frame.keyframe && !has_parameter_sets(data, hevc)) {
      if (parameter_sets.empty())
        parameter_sets = encoder->parameter_sets().value_or(std::vector<std::uint8_t>{});
      prefixed.assign(parameter_sets.begin(), parameter_sets.end());
      prefixed.insert(prefixed.end(), frame.data.begin(), frame.data.end());
      data = prefixed;
    }
    const std::uint32_t number = fanout->next_frame_number();
    const bool parity = parity_wanted(shared->fec, shared->parity_default.load());
    std::uint8_t flags = 0;
    if (frame.keyframe) flags |= proto::ChunkFlags::Keyframe;
    if (hevc) flags |= proto::ChunkFlags::Hevc;
    if (full_color) flags |= proto::ChunkFlags::FullColor;
    send_frame(*fanout, number, flags, frame.time_us, data, buffer, parity);
    shared->frames.fetch_add(1);
    shared->bytes.fetch_add(data.size());
  };

  // One request ahead: the next picture is asked for as soon as the encoder takes the current
  // one, so the capture loop grabs and converts it while this one is encoded (a frame takes the
  // slowest of the two, not their sum), and at most that one picture waits in the queue.
  bool asking = requests->send(InputRequest{});
  while (asking && !shared->stop.load()) {
    auto step = encoder->encode_next([&] { asking = requests->send(InputRequest{}); });
    if (!step) {
      std::fprintf(stderr, "[stream] encoder output error: %s\n", step.error().c_str());
      break;
    }
    for (const encoder::EncodedFrame& frame : step->frames) send(frame);
    if (step->drained) break;
  }
  shared->stop.store(true);
  requests->close();
}

}  // namespace nyro::host::stream
