#pragma once

namespace nyro::ui::native {

// Any thread: brings the native main window to the front (restoring or showing it) when one
// runs; otherwise does nothing.
void show();

}  // namespace nyro::ui::native
