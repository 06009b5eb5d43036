/*
 * Builds and tears down the running media pipeline. start_pipeline makes the shared stream state,
 * records the configuration and its bitrate, takes the threads that MediaThreads starts and prints
 * the "stream" status line. Destroying the Pipeline sets the shared stop flag and joins those
 * threads; stop_pipeline does that by dropping ownership.
 */
#include "host/pipeline.h"

#include <string>

namespace nyro::host {

std::unique_ptr<Pipeline> start_pipeline(MediaThreads& media, proto::LineSink& out,
                                         std::shared_ptr<stream::Fanout> fanout,
                                         const StreamConfig& config, const stream::Target& target,
                                         std::optional<bool> fec) {
  auto pipeline = std::make_unique<Pipeline>();
  pipeline->shared = std::make_shared<stream::Shared>(target, fec);
  pipeline->config = config;
  // The applied rate starts at the configured bitrate.
  pipeline->applied_rate = config.bitrate_kbps;
  pipeline->threads = media.start(std::move(fanout), pipeline->shared, config);
  out.status(proto::StatusLine("stream")
                 .field("w", config.width)
                 .field("h", config.height)
                 .field("fps", config.frame_rate));
  return pipeline;
}

Pipeline::~Pipeline() {
  // The flag is set before any join, so threads that watch it can finish and let the joins return.
  if (shared) shared->stop = true;
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void stop_pipeline(std::unique_ptr<Pipeline> pipeline) { pipeline.reset(); }

}  // namespace nyro::host
