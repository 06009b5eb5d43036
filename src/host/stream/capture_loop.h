// The set-up and capture loop of the stream thread, with its outside parts passed in.
#pragma once

#include <functional>
#include <memory>

#include "core/clock.h"
#include "core/result.h"
#include "host/stream/screen_capture.h"
#include "host/stream/shared.h"
#include "host/stream/window_system.h"
#include "host/stream_config.h"
#include "proto/line_sink.h"

namespace nyro::host::encoder {
class VideoEncoder;
}

namespace nyro::host::stream {

class Fanout;

// The encoder the stream runs on, and whether it takes full-colour pictures.
struct ChosenEncoder {
  std::shared_ptr<encoder::VideoEncoder> encoder;
  bool full_colour = false;
};
using EncoderChooser = std::function<Result<ChosenEncoder>(
    const StreamConfig& config, std::uint32_t vendor, proto::LineSink& out)>;

// HEVC 4:4:4, then HEVC 4:2:0, then H.264, as far as the stream asks for them; one line per
// step down on `out`. vendor: the PCI vendor id of the graphics card.
Result<ChosenEncoder> choose_encoder(const StreamConfig& config, std::uint32_t vendor,
                                     proto::LineSink& out);

// Opens the capture, builds the encoder and its thread, then hands the encoder one picture per
// input request until stop is set or the encoder's thread ends. Failures carry a context word.
// Its lines (the encoder chosen, the shared window's state) go to `out`.
Status run_inner(std::shared_ptr<Fanout> fanout, std::shared_ptr<Shared> shared,
                 const StreamConfig& config, proto::LineSink& out,
                 const CaptureOpener& open_capture, WindowSystem& windows, const Clock& clock,
                 const EncoderChooser& choose = choose_encoder);

}  // namespace nyro::host::stream
