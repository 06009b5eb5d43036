#include "host/pipeline.h"

#include <string>

namespace nyro::host {

std::unique_ptr<Pipeline> start_pipeline(MediaThreads& media, Output& out,
                                         std::shared_ptr<stream::Fanout> fanout,
                                         const StreamConfig& config, const stream::Target& target) {
  auto pipeline = std::make_unique<Pipeline>();
  pipeline->shared = std::make_shared<stream::Shared>(target);
  pipeline->config = config;
  pipeline->applied_rate = config.bitrate_kbps;
  pipeline->threads = media.start(std::move(fanout), pipeline->shared, config);
  out.line("@stream w=" + std::to_string(config.width) + " h=" + std::to_string(config.height) +
           " fps=" + std::to_string(config.frame_rate));
  return pipeline;
}

Pipeline::~Pipeline() {
  if (shared) shared->stop = true;
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void stop_pipeline(std::unique_ptr<Pipeline> pipeline) { pipeline.reset(); }

}  // namespace nyro::host
