// Sound capture on the host: what the PC plays, sent to every guest as AudioChunk messages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core/result.h"
#include "sound/capture_stream.h"

namespace nyro::host::stream {
class Fanout;
struct Shared;
}  // namespace nyro::host::stream

namespace nyro::host::audio {

// Hands out one AudioChunk payload; the bytes are valid during the call only.
using Send = std::function<void(std::span<const std::uint8_t> payload)>;

// Records what the default output device plays (its monitor, so it follows the user's choice
// of output), at that device's own rate, in fragments of about 5 ms.
Result<std::unique_ptr<sound::CaptureStream>> open_loopback();

// Until stop is set: each captured packet is turned into 16-bit stereo and sent in chunks of
// at most 480 values, numbered from 1, at the stream's own rate. `idle` is called when nothing
// waits (about 2 ms). A failure of the stream ends the loop with its error.
Status capture_loop(sound::CaptureStream& stream, const std::atomic<bool>& stop, const Send& send,
                    const std::function<void()>& idle);

// The body of the sound thread: records the default output and sends through the fan-out
// until stop in `shared` is set. Returns a failure (no sound server, the device went away);
// the caller prints it as "[audio] stopped: {error}" and the video goes on.
Status run(std::shared_ptr<stream::Fanout> fanout, std::shared_ptr<stream::Shared> shared);

// run(), then a failure as "[audio] stopped: {error}" on standard error: what the pipeline's
// sound thread does.
void sound_thread(std::shared_ptr<stream::Fanout> fanout, std::shared_ptr<stream::Shared> shared);

}  // namespace nyro::host::audio
