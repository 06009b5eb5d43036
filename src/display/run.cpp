/*
 * Opens the RandR screens and lists their modes on standard output; when opening fails, the error
 * goes to standard error instead.
 */
#include "display/run.h"

#include <cstdio>

#include "display/mode_change.h"
#include "display/xrandr_screens.h"

namespace nyro::display {

void list_modes() {
  auto screens = XrandrScreens::open();
  if (!screens) {
    std::fprintf(stderr, "NYRO: %s\n", screens.error().c_str());
    return;
  }
  proto::StdoutSink out;
  list_modes(**screens, out);
}

}  // namespace nyro::display
