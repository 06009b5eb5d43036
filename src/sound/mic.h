// The player's microphone: the default input device in 10 ms packets of 16-bit stereo.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "core/result.h"
#include "proto/line_sink.h"
#include "proto/status.h"
#include "sound/capture_stream.h"

namespace nyro::sound {

// One microphone packet: sequence (u32, from 1), rate (u32), channels (u8, always 2), then
// rate / 100 frames of 16-bit stereo, all little-endian.
using MicSend = std::function<void(std::span<const std::uint8_t> packet)>;

// Records the default input device until stop is set, handing out 10 ms packets. Prints
// "Microphone: {name}" and the status line "@mic name={name}" on `lines` once the device is known.
// With `tone` the samples become a 440 Hz tone. A failure of the device ends the loop with its
// error; nothing is sent after it.
Status record_mic(const std::atomic<bool>& stop, const MicSend& send, proto::LineSink& lines,
                  bool tone = false);

// The loop of record_mic over any capture stream: each pass drains the stream, replaces the
// samples by the tone when asked, sends every whole 10 ms packet and calls pause (about 3 ms).
Status mic_loop(CaptureStream& stream, const std::atomic<bool>& stop, const MicSend& send,
                bool tone, const std::function<void()>& pause);

}  // namespace nyro::sound
