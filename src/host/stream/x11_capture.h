// Desktop capture on X11: the root window read through shared memory (MIT-SHM), changes learnt
// from the DAMAGE extension.
#pragma once

#include <memory>

#include "host/stream/screen_capture.h"

namespace nyro::host::stream {

// Connects to the display named by DISPLAY and prepares the capture of its whole screen.
Result<std::unique_ptr<ScreenCapture>> open_x11_capture();

}  // namespace nyro::host::stream
