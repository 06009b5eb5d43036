#include "host/stream/run.h"

namespace nyro::host::stream {

Status run(std::shared_ptr<Fanout> fanout, std::shared_ptr<Shared> shared,
           const StreamConfig& config) {
  (void)fanout;
  (void)config;
  shared->stop = true;
  return fail("open capture: the capture loop is not built yet");
}

}  // namespace nyro::host::stream
