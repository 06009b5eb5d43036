/*
 * Runs the cursor thread: run opens an XFixes cursor source, retrying while none opens, and hands
 * it to cursor_loop. cursor_loop paces CursorWatch passes and sends each payload to every guest
 * through the fanout as a CursorShape packet.
 */
#include "host/cursor/capture.h"

#include <thread>

#include "host/cursor/watch.h"
#include "host/cursor/xfixes_source.h"
#include "host/stream/fanout.h"
#include "proto/packet_kind.h"

namespace nyro::host::cursor {

void cursor_loop(CursorSource& source, const Clock& clock, const std::atomic<bool>& stop,
                 const std::function<stream::Mapping()>& mapping, const Send& send,
                 const std::function<void()>& pause) {
  CursorWatch watch(clock.now());
  while (!stop.load()) {
    pause();
    if (stop.load()) break;
    if (auto shape = watch.pass(clock.now(), mapping(), source)) send(*shape);
  }
}

void run(std::shared_ptr<stream::Fanout> fanout, std::shared_ptr<stream::Shared> shared) {
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); };
  while (!shared->stop.load()) {
    auto source = XFixesSource::open();
    if (!source) {
      // 66 pauses of 15 ms come to about one second between connection attempts, with stop checked
      // before each pause.
      for (int i = 0; i < 66 && !shared->stop.load(); ++i) pause();
      continue;
    }
    cursor_loop(
        **source, system_clock(), shared->stop, [&] { return shared->get_mapping(); },
        [&](std::span<const std::uint8_t> payload) {
          fanout->send(proto::kind_byte(proto::PacketKind::CursorShape), payload);
        },
        pause);
  }
}

}  // namespace nyro::host::cursor
