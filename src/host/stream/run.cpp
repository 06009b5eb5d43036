/*
 * Runs the stream pipeline with the X11 capture, the desktop's windows and the system clock, then
 * sets stop whatever the outcome.
 */
#include "host/stream/run.h"

#include "host/stream/capture_loop.h"
#include "host/stream/x11_capture.h"

namespace nyro::host::stream {

Status run(std::shared_ptr<Fanout> fanout, std::shared_ptr<Shared> shared,
           const StreamConfig& config, proto::LineSink& out) {
  Status result = run_inner(std::move(fanout), shared, config, out, open_x11_capture,
                            desktop_windows(), system_clock());
  // Set even on success, so every other user of shared sees that this pipeline has ended.
  shared->stop = true;
  return result;
}

}  // namespace nyro::host::stream
