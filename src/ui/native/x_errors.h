// X errors about windows that another client destroyed under the window's feet.
#pragma once

namespace nyro::ui::native {

// On an X display: requests that still name the window after another client (or the window
// manager) destroyed it fail with "bad window", "bad drawable", "bad pixmap", "bad graphics context"
// or RENDER's "bad picture"; those errors are dropped,
// every other one goes to GTK's own handler, which ends the program on an error nobody expected.
// Nothing on other displays. Call once, after GTK opened the display.
void tolerate_lost_windows();

}  // namespace nyro::ui::native
