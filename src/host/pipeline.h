// The running media pipeline: its threads, shared state, configuration and applied bitrate.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "host/services.h"
#include "host/stream/shared.h"
#include "host/stream_config.h"
#include "proto/line_sink.h"

namespace nyro::host {

struct Pipeline {
  Pipeline() = default;
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  // Stops and joins whatever still runs.
  ~Pipeline();

  std::vector<std::thread> threads;  // video, sound, cursor
  std::shared_ptr<stream::Shared> shared;
  StreamConfig config;
  std::uint32_t applied_rate = 0;  // kbps; the last result of the rate rule
};

// Starts the media threads for `config` and prints the "@stream" line. `fec` forces parity on
// or off; none leaves it to each guest's link.
std::unique_ptr<Pipeline> start_pipeline(MediaThreads& media, proto::LineSink& out,
                                         std::shared_ptr<stream::Fanout> fanout,
                                         const StreamConfig& config, const stream::Target& target,
                                         std::optional<bool> fec = std::nullopt);

// Sets the stop flag and joins the threads in start order.
void stop_pipeline(std::unique_ptr<Pipeline> pipeline);

}  // namespace nyro::host
