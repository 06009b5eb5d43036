// The cursor thread: the pointer's look sent to every guest as CursorShape messages.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <span>

#include "core/clock.h"
#include "host/cursor/source.h"
#include "host/stream/shared.h"

namespace nyro::host::stream {
class Fanout;
}

namespace nyro::host::cursor {

// Hands out one CursorShape payload.
using Send = std::function<void(std::span<const std::uint8_t> payload)>;

// Until stop is set: waits with `pause` (about 15 ms), then runs one pass of CursorWatch on the
// mapping of the moment and sends what it gives.
void cursor_loop(CursorSource& source, const Clock& clock, const std::atomic<bool>& stop,
                 const std::function<stream::Mapping()>& mapping, const Send& send,
                 const std::function<void()>& pause);

// The body of the cursor thread, until stop in `shared` is set. It never ends on a failure:
// without a display it sends nothing and tries to connect again about once a second.
void run(std::shared_ptr<stream::Fanout> fanout, std::shared_ptr<stream::Shared> shared);

}  // namespace nyro::host::cursor
