// The encoder-event thread: answers the encoder's input requests through the capture loop and
// sends every finished frame to the guests.
#pragma once

#include <memory>

#include "core/channel.h"

namespace nyro::host::encoder {
class Encoder;
}

namespace nyro::host::stream {

class Fanout;
struct Shared;

// One message per input request of the encoder. Both sides close the channel when they end:
// the capture loop when it stops, the encoder-event thread when it ends.
struct InputRequest {};
using InputRequests = Channel<InputRequest>;

// The thread's body. Runs until the encoder has drained, fails, or the capture loop has gone;
// then sets stop in `shared` and closes `requests`. hevc and full_color are the flags of the
// encoder that was built.
void encoder_events(std::shared_ptr<encoder::Encoder> encoder, std::shared_ptr<Fanout> fanout,
                    std::shared_ptr<Shared> shared, std::shared_ptr<InputRequests> requests,
                    bool hevc, bool full_color);

}  // namespace nyro::host::stream
