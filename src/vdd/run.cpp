#include "vdd/run.h"

#include "proto/line_sink.h"
#include "vdd/virtual_screen.h"
#include "vdd/xrandr_screens.h"

namespace nyro::vdd {

void probe(std::uint32_t width, std::uint32_t height, std::uint64_t hold_seconds) {
  proto::StdoutSink out;
  auto screens = XrandrScreens::open();
  if (!screens) {
    out.print("spare RandR output: not reachable (" + screens.error() + ")");
    return;
  }
  probe(**screens, out, width, height, hold_seconds);
}

}  // namespace nyro::vdd
