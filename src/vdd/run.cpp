/*
 * Opens the X server's RandR screens and hands them to the diagnostic, which prints to standard
 * output; when the screens cannot be opened, it prints why and stops.
 */
#include "vdd/run.h"

#include "display/xrandr_screens.h"
#include "proto/line_sink.h"
#include "vdd/virtual_screen.h"

namespace nyro::vdd {

void probe(std::uint32_t width, std::uint32_t height, std::uint64_t hold_seconds) {
  proto::StdoutSink out;
  auto screens = display::XrandrScreens::open();
  if (!screens) {
    out.print("spare RandR output: not reachable (" + screens.error() + ")");
    return;
  }
  probe(**screens, out, width, height, hold_seconds);
}

}  // namespace nyro::vdd
