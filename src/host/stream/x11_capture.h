// Desktop capture on X11: one monitor's part of the root window read through shared memory
// (MIT-SHM), changes learnt from the DAMAGE extension.
#pragma once

#include <memory>

#include "host/stream/screen_capture.h"

namespace nyro::host::stream {

// Connects to the display named by DISPLAY and prepares the capture of one of its monitors
// (RandR monitors; the whole screen when the server has none).
Result<std::unique_ptr<ScreenCapture>> open_x11_capture(const CaptureWish& wish);

}  // namespace nyro::host::stream
