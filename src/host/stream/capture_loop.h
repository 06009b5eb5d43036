// The set-up and capture loop of the stream thread, with its outside parts passed in.
#pragma once

#include <memory>

#include "core/clock.h"
#include "core/result.h"
#include "host/stream/screen_capture.h"
#include "host/stream/shared.h"
#include "host/stream/window_system.h"
#include "host/stream_config.h"

namespace nyro::host::stream {

class Fanout;

// Opens the capture, builds the encoder and its thread, then hands the encoder one picture per
// input request until stop is set or the encoder's thread ends. Failures carry a context word.
Status run_inner(std::shared_ptr<Fanout> fanout, std::shared_ptr<Shared> shared,
                 const StreamConfig& config, const CaptureOpener& open_capture,
                 WindowSystem& windows, const Clock& clock);

}  // namespace nyro::host::stream
