// The encode thread: asks the capture loop for pictures, encodes them and sends every finished
// frame to the guests.
#pragma once

#include <memory>

#include "core/channel.h"

namespace nyro::host::encoder {
class VideoEncoder;
}

namespace nyro::host::stream {

class Fanout;
struct Shared;

// One message per picture the encode thread is ready for. Both sides close the channel when
// they end: the capture loop when it stops, the encode thread when it ends.
struct InputRequest {};
using InputRequests = Channel<InputRequest>;

// The thread's body. Asks for one picture, then for the next each time the encoder takes one
// to encode (so the next is made while this one is encoded, and at most one waits); runs until
// the encoder has drained, fails, or the capture loop has gone (the encoder then finishes the
// picture it took); then sets stop in `shared` and closes `requests`. hevc and full_color are
// the flags of the encoder that was built.
void encode_thread(std::shared_ptr<encoder::VideoEncoder> encoder, std::shared_ptr<Fanout> fanout,
                   std::shared_ptr<Shared> shared, std::shared_ptr<InputRequests> requests,
                   bool hevc, bool full_color);

}  // namespace nyro::host::stream
