// The stream thread: capture, convert and encode the shared picture until stop is set.
#pragma once

#include <memory>

#include "core/result.h"
#include "host/stream/shared.h"
#include "host/stream_config.h"
#include "proto/line_sink.h"

namespace nyro::host::stream {

class Fanout;

// The body of the stream thread. Returns when the pipeline stops (stop set, the encoder gone, or
// a failure, which carries a context word such as "open capture: ..."). Sets stop before it
// returns. The caller prints a failure as "[stream] stopped: {error}".
// Its lines go to `out`.
Status run(std::shared_ptr<Fanout> fanout, std::shared_ptr<Shared> shared,
           const StreamConfig& config, proto::LineSink& out);

}  // namespace nyro::host::stream
